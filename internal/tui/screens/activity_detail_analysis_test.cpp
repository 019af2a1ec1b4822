// The detail screen asking the AI service: streaming text, the status line, "esc" during a
// request, the stored text and "A", with a scripted network under a real analyst.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "internal/analysis/test_transport.h"
#include "internal/tui/keys.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/test_fakes.h"
#include "testing/support/files.h"

namespace pacedeck::screens {
namespace {

using analysis::testing::ScriptedTransport;
using analysis::testing::StreamOf;
using testing::makeActivity;

// Two headings with one bullet each and a line break at the end. The raw "- " must survive in
// analysis() and in the store, while the rendered content shows "• ", so a test can tell the two
// forms apart.
constexpr const char* kText = "## Summary\n- Steady effort.\n## Next\n- Rest tomorrow.\n";

std::string plain(const tui::StyledText& t) {
  std::string out;
  for (const auto& l : t.lines()) out += l.Plain() + "\n";
  return out;
}

// Puts a real analyst on a scripted network and a store in a temporary directory, with a clock
// that moves only when a test moves it. No event loop runs: a key gives back a command, and the
// test hands it to pump or runs it by hand.
class DetailAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    activity = makeActivity("77", "Tempo Run", 3);
    // The analyst must exist before open(), which passes it to the screen. The lambda reads the
    // fixture's `activity` when it is called, not a copy taken here.
    analyst = std::make_shared<const analysis::Analyst>(
        analysis::Settings{"key", "vendor/m"}, net, analysis::AnalysisStore(tmp.path()),
        [this] { return tether::Result<std::vector<models::Activity>>({activity}); }, nullptr);
    detail = open("");
  }
  std::shared_ptr<ActivityDetail> open(std::string stored) {
    auto d = NewActivityDetail(std::make_shared<const models::Activity>(activity),
                               std::move(stored), nullptr);
    d->setAnalyst(analyst, [this] { return now; });
    // Without a size the viewport has no rows and View would show none of the text.
    d->Update(tui::WindowSizeMsg{100, 40});
    return d;
  }
  // Runs `cmd` and what it leads to until no command is left or `until` holds; the messages
  // other than the screen's own progress are returned.
  std::vector<tui::Msg> pump(tui::Cmd cmd, const std::function<bool()>& until = {}) {
    std::vector<tui::Msg> others;
    // `until` is checked before a command runs, so the next command is left unrun when the
    // condition holds.
    while (cmd && !(until && until())) {
      tui::Msg m = cmd();
      // Any other message, an empty one included, is kept for the caller and ends the loop.
      if (!m.Is<analysisProgressMsg>()) {
        others.push_back(m);
        break;
      }
      cmd = detail->Update(m).cmd;
    }
    // After a stop by `until` this is the wait for the next progress, which a test resumes once
    // the network is released or the request dropped.
    pending = cmd;
    return others;
  }
  tui::Cmd key(const std::string& k) { return detail->Update(tui::KeyMsg{k}).cmd; }

  // Declared first and so destroyed last: the screen and the analyst are gone before the directory
  // under their store is removed.
  testsupport::TempDir tmp;
  models::Activity activity;
  std::shared_ptr<ScriptedTransport> net = std::make_shared<ScriptedTransport>();
  std::shared_ptr<const analysis::Analyst> analyst;
  std::shared_ptr<ActivityDetail> detail;
  std::chrono::steady_clock::time_point now{};
  tui::Cmd pending;
};

TEST_F(DetailAnalysisTest, TheTextStreamsInUnderTheChartsWithTheModelAndSecondsShown) {
  net->pieces = StreamOf(kText, 12);
  net->hold = true;  // the first piece, then nothing until released
  tui::Cmd cmd = key("a");
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(detail->analysing());
  // The key press itself sets the status, before its command has run; the clock has not moved,
  // hence 0s.
  EXPECT_EQ(detail->status(), "Analysing with vendor/m... 0s");
  now += std::chrono::seconds(3);
  pump(cmd, [&] { return !detail->analysis().empty(); });
  // The stream comes in pieces of 12 characters: "## Summary" is 10, the line break 11 and "-" 12,
  // so the first piece ends inside the bullet.
  EXPECT_EQ(detail->analysis(), "## Summary\n-");
  EXPECT_EQ(detail->status(), "Analysing with vendor/m... 3s");
  const std::string shown = plain(detail->View());
  EXPECT_NE(shown.find("AI Analysis"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Summary"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Analysing with vendor/m... 3s"), std::string::npos) << shown;
  EXPECT_NE(shown.find("a analyse"), std::string::npos) << shown;
  // Scrolling keeps working while the text streams.
  detail->Update(tui::WindowSizeMsg{100, 12});
  // A window of 12 rows leaves the viewport 8, fewer than the content has lines, so there is
  // something to scroll.
  detail->Update(tui::KeyMsg{"down"});
  EXPECT_EQ(detail->viewport().YOffset(), 1);

  // The release comes before the pump: with the network still held, the pending wait would have no
  // further text to bring.
  net->release();
  now += std::chrono::seconds(2);
  pump(pending);
  // New text keeps the scroll position, whereas a resize goes back to the top.
  EXPECT_EQ(detail->viewport().YOffset(), 1);
  EXPECT_FALSE(detail->analysing());
  EXPECT_EQ(detail->analysis(), kText);
  // The seconds run from the key press: 3 before the first piece and 2 after it.
  EXPECT_EQ(detail->status(), "Analysis by vendor/m stored (5s).");
  EXPECT_FALSE(detail->statusIsError());
  auto stored = analyst->Stored(activity);
  // Stored gives a result around an optional: the outer test says that the read worked, the inner
  // one that a text is there.
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ(**stored, kText);
  const std::string done = plain(detail->content());
  EXPECT_NE(done.find("• Steady effort."), std::string::npos) << done;
  EXPECT_NE(done.find("• Rest tomorrow."), std::string::npos) << done;
}

TEST_F(DetailAnalysisTest, EscDuringARequestGoesBackAtOnceAndStoresNothing) {
  net->pieces = StreamOf(kText, 12);
  net->hold = true;
  pump(key("a"), [&] { return !detail->analysis().empty(); });
  ASSERT_TRUE(detail->analysing());
  auto r = detail->Update(tui::KeyMsg{"esc"});
  // Checked before the command runs, because Update itself must drop the request and not leave
  // that to the message that goes back.
  EXPECT_FALSE(detail->analysing());
  auto msgs = tui::RunNow(r.cmd);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<BackToListMsg>());
  // The wait still under way ends by itself and changes nothing.
  if (pending) detail->Update(pending());
  auto stored = analyst->Stored(activity);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
}

TEST_F(DetailAnalysisTest, AStoredTextIsShownWithoutAskingAndCapitalAReplacesIt) {
  detail = open("## Old\n- kept\n");
  EXPECT_NE(plain(detail->content()).find("• kept"), std::string::npos);
  // An empty command means that no request was started, so there is nothing to wait for.
  EXPECT_FALSE(key("a"));
  EXPECT_TRUE(net->requests().empty());
  EXPECT_EQ(detail->status(), "This is the stored analysis: \"A\" asks again.");

  // A failed request keeps the old text and says why.
  net->status = 402;
  pump(key("A"));
  // The text shown before the request is put back after the failure.
  EXPECT_EQ(detail->analysis(), "## Old\n- kept\n");
  EXPECT_TRUE(detail->statusIsError());
  EXPECT_EQ(detail->status(),
            "The AI service account has no credits left: add credits, then try again.");

  net->status = 200;
  net->pieces = StreamOf(kText);
  pump(key("A"));
  EXPECT_EQ(detail->analysis(), kText);
  // One request failed with 402 and one succeeded. The "a" above sent none, and the failure was
  // not tried again by itself.
  EXPECT_EQ(net->requests().size(), 2u);
  EXPECT_EQ(**analyst->Stored(activity), kText);
  // A second "A" while one runs starts nothing.
  net->hold = true;
  // The command is held back unrun, so the request is still under way when the second "A" arrives.
  tui::Cmd first = key("A");
  EXPECT_FALSE(key("A"));
  detail->cancelAnalysis();
  EXPECT_EQ(detail->analysis(), kText);
  // The dropped request's command still runs once; its message belongs to a job that the screen no
  // longer has.
  if (first) detail->Update(first());
}

TEST_F(DetailAnalysisTest, ControlCharactersFromTheServiceNeverReachTheScreen) {
  // The control characters are JSON escapes and appear only after parsing, so filtering the raw
  // bytes would miss them. The second piece holds bytes that are not valid UTF-8.
  net->pieces = {
      "data: {\"choices\":[{\"delta\":{\"content\":\"## T\\u001b]0;owned\\u0007\\n- "
      "a\\u001b[2Jb\\u009bc\"}}]}\n\n",
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\xfe tail\"}}]}\n\n"};
  pump(key("a"));
  ASSERT_FALSE(detail->analysing());
  const tui::StyledText view = detail->View();
  for (const auto& l : view.lines()) {
    // The bytes are read as unsigned: where char is signed, the UTF-8 bytes of "•" would be
    // negative and count as below 0x20.
    for (unsigned char c : l.Plain()) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
  }
  // Only the control characters go and the printable rest of a sequence stays: "a", ESC, "[2Jb",
  // U+009B, "c" becomes "a[2Jbc". This also covers U+009B, which the byte check above does not
  // look for.
  EXPECT_NE(detail->analysis().find("a[2Jbc"), std::string::npos) << detail->analysis();
}

TEST_F(DetailAnalysisTest, AnAnswerThatCannotBeStoredIsShownWithTheReason) {
  // A directory in the place of the activity's file makes the write fail, whatever rights the user
  // running the test has.
  std::filesystem::create_directories(analyst->store().PathOf("77"));
  net->pieces = StreamOf(kText);
  pump(key("a"));
  EXPECT_EQ(detail->analysis(), kText);
  EXPECT_TRUE(detail->statusIsError());
  EXPECT_NE(detail->status().find("77.md is a directory, not a file"), std::string::npos)
      << detail->status();
  EXPECT_TRUE(std::filesystem::is_directory(analyst->store().PathOf("77")));
}

TEST_F(DetailAnalysisTest, AStreamCutShortIsShownMarkedAndNotStored) {
  net->pieces = StreamOf(kText);
  net->pieces.pop_back();  // no [DONE], and no finish reason before it
  pump(key("a"));
  // All the text arrived, but without an end marker it cannot be told from a cut one, so it is
  // shown and not stored.
  EXPECT_EQ(detail->analysis(), kText);
  EXPECT_TRUE(detail->statusIsError());
  EXPECT_NE(detail->status().find("stopped before its end and was not stored"), std::string::npos)
      << detail->status();
  EXPECT_FALSE(std::filesystem::exists(analyst->store().PathOf("77")));
}

TEST_F(DetailAnalysisTest, WithoutAKeyTheStatusLineSaysWhichKeyToSetWhere) {
  analyst = std::make_shared<const analysis::Analyst>(
      analysis::Settings{.APIKey = "", .Model = "vendor/m", .SettingsFile = "/home/u/config.yaml"},
      net, analysis::AnalysisStore(tmp.path()),
      [this] { return tether::Result<std::vector<models::Activity>>({activity}); }, nullptr);
  // The screen from SetUp keeps the analyst it was given, so a new one is opened for the
  // replacement.
  detail = open("");
  pump(key("a"));
  EXPECT_TRUE(detail->statusIsError());
  EXPECT_EQ(detail->status(),
            "No AI key is set: set openrouter.apikey in /home/u/config.yaml to use the analysis.");
  EXPECT_TRUE(net->requests().empty());
}

TEST_F(DetailAnalysisTest, WithoutAnAnalystTheKeysSaySoAndAStatusStaysOnOneLine) {
  // Built without open(), so setAnalyst is never called on this screen.
  auto d = NewActivityDetail(std::make_shared<const models::Activity>(activity), "", nullptr);
  EXPECT_FALSE(d->Update(tui::KeyMsg{"a"}).cmd);
  EXPECT_TRUE(d->statusIsError());
  EXPECT_NE(d->status().find("openrouter.apikey"), std::string::npos);
  d->setStatus("two\nlines\x1b[0m", true);
  // The line break becomes a blank and the escape character is dropped; its printable rest "[0m"
  // stays.
  EXPECT_EQ(d->status(), "two lines[0m");
}

}  // namespace
}  // namespace pacedeck::screens
