// The whole SSO sign-in on answers cut from the input: sign-in page, login answer, OAuth1
// answer, exchange answer and consumer document, any call possibly failing in transport.
// Whatever the pages hold, the password, the CSRF token and the ticket planted in them never
// reach a progress line or the error text.
//
// Input: a flags byte, a byte choosing the call that fails in transport, then the five bodies
// separated by "\n--\n".
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/stub_transport.h"
#include "tether/client/context.h"
#include "tether/sso/sso.h"
#include "tether/types/time.h"

namespace {

constexpr std::string_view kPassword = "pw-Hq8#zLr2";
constexpr std::string_view kCSRF = "csrf-7Wd1Kx0p";
constexpr std::string_view kTicket = "ST-0451-Tk9ub";

enum Call { kNone, kEmbed, kSigninPage, kLoginPost, kConsumer, kPreauth, kExchange };

struct Script {
  std::string signinPage, loginAnswer;
  std::string_view oauth1, exchange, consumer;
  int oauth1Status = 200, exchangeStatus = 200, consumerStatus = 200;
  int failing = kNone;
};
const Script* script = nullptr;

int callOf(const tether::client::Request& req) {
  auto has = [&](const char* part) { return req.url.find(part) != std::string::npos; };
  if (has("/sso/embed?")) return kEmbed;
  if (has("/sso/signin?")) return req.method == "POST" ? kLoginPost : kSigninPage;
  if (has("/preauthorized?")) return kPreauth;
  if (has("/exchange/user/2.0")) return kExchange;
  return kConsumer;
}

tether::Result<tether::client::Response> answer(const tether::client::Request& req) {
  const Script& s = *script;
  const int call = callOf(req);
  if (call == s.failing) return tether::Fail("stub transport failure");
  switch (call) {
    case kEmbed:
      return fuzzing::Answer(200, "");
    case kSigninPage:
      return fuzzing::Answer(200, s.signinPage);
    case kLoginPost:
      return fuzzing::Answer(200, s.loginAnswer);
    case kPreauth:
      return fuzzing::Answer(s.oauth1Status, s.oauth1);
    case kExchange:
      return fuzzing::Answer(s.exchangeStatus, s.exchange);
    default:
      return fuzzing::Answer(s.consumerStatus, s.consumer);
  }
}

std::string capturedProgress;

// A fresh one per input, so its consumer is fetched from that input's script.
std::shared_ptr<const tether::Context> context() {
  auto c = std::make_shared<tether::Context>(
      tether::Context::FromEnvironment(tether::utils::MapEnvironment({})));
  auto stub = std::make_shared<fuzzing::StubTransport>(answer);
  c->transport = [stub](tether::client::HTTPOptions) { return stub; };
  c->progress = [](std::string_view line) { capturedProgress.append(line).append("\n"); };
  c->clock = [] { return tether::types::Time::FromUnix(1700000000); };
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Reader in(data, size);
  const auto flags = in.Take<uint8_t>();
  const auto failing = in.Take<uint8_t>();
  const auto parts = fuzzing::SplitParts(in.Rest(), 5);

  Script s;
  // Planted first, the fields are the ones the flow finds.
  if (flags & 1) s.signinPage = "<input name=\"_csrf\" value=\"" + std::string(kCSRF) + "\"/>\n";
  s.signinPage += parts[0];
  if (flags & 2) s.loginAnswer = "<a href=\"embed?ticket=" + std::string(kTicket) + "\">\n";
  s.loginAnswer += parts[1];
  s.oauth1 = parts[2];
  s.exchange = parts[3];
  s.consumer = parts[4];
  if (flags & 4) s.oauth1Status = 401;
  if (flags & 8) s.exchangeStatus = 500;
  if (flags & 16) s.consumerStatus = 404;
  s.failing = failing % 8;
  script = &s;
  capturedProgress.clear();

  tether::sso::Client c{"example.com", std::make_shared<fuzzing::StubTransport>(answer), nullptr,
                        nullptr, context()};
  auto outcome = c.Login("runner@example.com", kPassword);
  const std::string errorText = outcome ? std::string() : outcome.error().Text();
  if (outcome) {
    if (auto* mfa = std::get_if<tether::sso::MFAContext>(&*outcome)) {
      // What a resumption would need is the planted token and ticket, not a neighbour's.
      if ((flags & 1) && mfa->CSRFToken != kCSRF) std::abort();
      if ((flags & 2) && mfa->Ticket != kTicket) std::abort();
      if (mfa->SigninURL.rfind("https://sso.example.com/sso/signin?", 0) != 0) std::abort();
    }
  }

  for (std::string_view secret : {kPassword, kCSRF, kTicket}) {
    // A secret the answers carry themselves may come back in an error that quotes a body.
    bool echoed = false;
    for (auto p : parts) echoed = echoed || fuzzing::Contains(p, secret);
    if (echoed) continue;
    if (fuzzing::Contains(capturedProgress, secret) || fuzzing::Contains(errorText, secret)) {
      std::abort();
    }
  }
  script = nullptr;
  return 0;
}
