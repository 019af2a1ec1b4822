// The libcurl transport against the substitute service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "internal/analysis/transport.h"
#include "testing/fake_connect/ai_service.h"
#include "testing/fake_connect/environment.h"

namespace pacedeck::analysis {
namespace {

using namespace std::chrono_literals;
using fake_connect::Answer;

class CurlStreamTest : public ::testing::Test {
 protected:
  // Each test gets a service and a transport of its own; a failed start ends the test here, before
  // *s would be used.
  void SetUp() override {
    auto s = fake_connect::TestService::Start();
    ASSERT_TRUE(s) << s.error().Text();
    service = std::move(*s);
    transport = NewCurlStreamTransport(*service->context());
  }
  StreamRequest request(std::chrono::milliseconds timeout = kTimeout) {
    StreamRequest r;
    r.url = fake_connect::AIBaseURL((*service)->Port()) + "/chat/completions";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = "{}";
    r.timeout = timeout;
    return r;
  }
  // Must run before Post, as it sets what the service replies with on the AI path.
  void answer(Answer a) { (*service)->Handle("POST", fake_connect::kAIPath, std::move(a)); }

  std::unique_ptr<fake_connect::TestService> service;
  std::shared_ptr<StreamTransport> transport;
};

TEST_F(CurlStreamTest, PiecesArriveBeforeTheStreamEndsAndTheHeadComesFirst) {
  Answer a;
  a.pieces = {"one ", "two ", "three"};
  // Two gaps of 150 ms put about 300 ms between the first and the last piece. The 200 ms asked for
  // below leave room for timing noise, yet a transport that gathered the whole answer first would
  // fail.
  a.piece_delay = 150ms;
  a.headers = {{"X-Seen", "yes"}};
  answer(a);
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> got;
  int status = 0;
  StreamSink sink{[&](const StreamHead& h) {
                    status = h.status;
                    return true;
                  },
                  [&](std::string_view p) {
                    got.emplace_back(std::string(p), std::chrono::steady_clock::now());
                    return true;
                  }};
  std::stop_source cancel;
  auto head = transport->Post(request(), sink, cancel.get_token());
  ASSERT_TRUE(head) << head.error().Text("m");
  EXPECT_EQ(status, 200);
  // Sent as X-Seen and looked up in lower case: the lookup must ignore case.
  EXPECT_EQ(*tether::client::FindHeader(head->headers, "x-seen"), "yes");
  std::string all;
  for (const auto& [p, t] : got) all += p;
  EXPECT_EQ(all, "one two three");
  // Pieces may be joined on their way, so no exact count is asked for; two are the least that can
  // show a gap in time.
  ASSERT_GE(got.size(), 2u);
  // The first piece was handed over well before the last one was sent.
  EXPECT_GE(got.back().second - got.front().second, 200ms);
  const auto reqs = (*service)->Requests("POST", fake_connect::kAIPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].HostName(), "ai.localhost");
}

TEST_F(CurlStreamTest, AStreamThatNeverEndsMeetsTheTimeLimit) {
  Answer a;
  a.never_ends = true;
  a.body = "data: {}\n\n";
  answer(a);
  std::stop_source cancel;
  // An empty sink is allowed: Post skips a callback that is not set. The 800 ms replace the 120 s
  // of kTimeout, which would hold up the test.
  auto head = transport->Post(request(800ms), StreamSink{}, cancel.get_token());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().problem, Problem::TimedOut);
}

TEST_F(CurlStreamTest, ATenMegabyteAnswerMeetsTheSizeCap) {
  // 10 << 20 is 10485760 bytes, well past the 4194304 of kMaxAnswerBytes.
  answer(Answer::Text(std::string(10 << 20, 'x')));
  size_t seen = 0;
  std::stop_source cancel;
  auto head = transport->Post(request(),
                              StreamSink{{},
                                         [&](std::string_view p) {
                                           seen += p.size();
                                           return true;
                                         }},
                              cancel.get_token());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().problem, Problem::TooLarge);
  // The piece that crosses the cap is not handed to the sink, so seen stays within it.
  EXPECT_LE(seen, kMaxAnswerBytes);
}

TEST_F(CurlStreamTest, ACancelFromAnotherThreadEndsTheTransferAtOnce) {
  Answer a;
  a.never_ends = true;
  answer(a);
  std::stop_source cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel.request_stop();
  });
  auto head = transport->Post(request(), StreamSink{}, cancel.get_token());
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the program.
  canceller.join();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().problem, Problem::Cancelled);
}

TEST_F(CurlStreamTest, ACutStreamAndNoServerAreToldApart) {
  Answer a;
  a.pieces = {"data: {}\n\n"};
  a.cut = true;
  answer(a);
  std::stop_source cancel;
  // A piece arrives before the cut, so the head has been handed over and the failure counts as
  // Broken.
  auto cut = transport->Post(request(), StreamSink{}, cancel.get_token());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().problem, Problem::Broken);

  StreamRequest nowhere = request();
  // Nothing is expected to listen on port 1, so no status arrives and the failure is Unreachable.
  nowhere.url = "http://127.0.0.1:1/chat/completions";
  auto none = transport->Post(nowhere, StreamSink{}, cancel.get_token());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().problem, Problem::Unreachable);
}

}  // namespace
}  // namespace pacedeck::analysis
