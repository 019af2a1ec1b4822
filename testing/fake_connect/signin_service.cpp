#include "testing/fake_connect/signin_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "testing/fake_connect/oauth1_verify.h"
#include "testing/fake_connect/sample_data.h"

namespace fake_connect {
namespace {

using tether::json::Value;

bool onHost(const RecordedRequest& r, std::string_view label) {
  return r.HostName().rfind(std::string(label) + ".", 0) == 0;
}

Answer notFound() { return Answer::Text("404 page not found", 404); }

// The HTML of the sign-in form; the CSRF value sits on the line after its name, as the real
// page has it.
// The second-factor page: same title as the sign-in page, a form posting the code.
std::string mfaHTML(const std::string& csrf) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>GARMIN Authentication "
      "Application</title>\n</head>\n<body>\n"
      "<form method=\"post\" id=\"mfa-form\" action=\"/sso/verifyMFA/loginEnterMfaCode\">\n"
      "  <input name=\"mfa-code\" id=\"mfa-code\" type=\"text\"/>\n"
      "  <input type=\"hidden\" name=\"embed\" value=\"true\"/>\n"
      "  <input type=\"hidden\" name=\"_csrf\"\n         value=\"{}\" />\n"
      "  <input type=\"hidden\" name=\"fromPage\" value=\"setupEnterMfaCode\"/>\n"
      "</form>\n</body>\n</html>\n",
      csrf);
}

std::string signinHTML(const std::string& title, const std::string& csrf) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>{}</title>\n</head>\n<body>\n"
      "<form method=\"post\" id=\"login-form\" action=\"\">\n"
      "  <input class=\"login_email\" name=\"username\" id=\"username\" value=\"\" "
      "type=\"email\"/>\n"
      "  <input class=\"password\" name=\"password\" id=\"password\" type=\"password\"/>\n"
      "  <input type=\"hidden\" name=\"embed\" value=\"true\"/>\n"
      "  <input type=\"hidden\" name=\"_csrf\"\n         value=\"{}\" />\n"
      "  <button type=\"submit\" id=\"login-btn-signin\">Sign In</button>\n"
      "</form>\n</body>\n</html>\n",
      title, csrf);
}

}  // namespace

SignInService::SignInService(Server& server) : SignInService(server, Config{}) {}

SignInService::SignInService(Server& server, Config config)
    : server_(server), config_(std::move(config)) {
  auto bind = [this](Answer (SignInService::*fn)(const RecordedRequest&)) {
    return [this, fn](const RecordedRequest& r) { return (this->*fn)(r); };
  };
  server_.Handle("GET", "/oauth_consumer.json", bind(&SignInService::consumer));
  server_.Handle("GET", "/sso/embed", bind(&SignInService::embed));
  server_.Handle("GET", "/sso/signin", bind(&SignInService::signinPage));
  server_.Handle("POST", "/sso/signin", bind(&SignInService::signinSubmit));
  server_.Handle("POST", "/sso/verifyMFA/loginEnterMfaCode", bind(&SignInService::mfaSubmit));
  server_.Handle("GET", "/oauth-service/oauth/preauthorized", bind(&SignInService::preauthorized));
  server_.Handle("POST", "/oauth-service/oauth/exchange/user/2.0", bind(&SignInService::exchange));
  server_.Handle("GET", "/userprofile-service/socialProfile", bind(&SignInService::profile));
  server_.Handle("GET", "/activitylist-service/activities/search/activities",
                 bind(&SignInService::activities));
  server_.routes().HandlePrefix("GET", "/activity-service/activity/",
                                bind(&SignInService::details));
}

void SignInService::Change(const std::function<void(Config&)>& fn) {
  std::lock_guard lock(mu_);
  fn(config_);
}

SignInService::Config SignInService::Get() const {
  std::lock_guard lock(mu_);
  return config_;
}

std::string SignInService::AuthToken() const {
  std::lock_guard lock(mu_);
  return config_.tokenType + " " + config_.accessToken;
}

std::vector<std::string> SignInService::Refusals() const {
  std::lock_guard lock(mu_);
  return refusals_;
}

std::string SignInService::EmbedURL() const {
  return "https://sso." + server_.Domain() + "/sso/embed";
}

Answer SignInService::refuse(std::string reason) {
  std::lock_guard lock(mu_);
  refusals_.push_back(reason);
  return Answer::HTML(
      "<html><head><title>401 Unauthorized</title></head><body>" + reason + "</body></html>", 401);
}

Answer SignInService::consumer(const RecordedRequest&) {
  const Config c = Get();
  Value doc = {{"consumer_key", c.consumerKey}, {"consumer_secret", c.consumerSecret}};
  return Answer::JSON(tether::json::Marshal(doc));
}

Answer SignInService::embed(const RecordedRequest& r) {
  if (!onHost(r, "sso")) return notFound();
  return Answer::HTML("<!DOCTYPE html><html><body>gauth widget</body></html>");
}

Answer SignInService::signinPage(const RecordedRequest& r) {
  if (!onHost(r, "sso")) return notFound();
  return Answer::HTML(signinHTML("GARMIN Authentication Application", Get().csrf));
}

Answer SignInService::signinSubmit(const RecordedRequest& r) {
  if (!onHost(r, "sso")) return notFound();
  const Config c = Get();
  const Pairs form = ParseQuery(r.body);
  auto field = [&form](std::string_view name) { return PairValue(form, name); };
  if (field("_csrf") != c.csrf || field("username") != c.email || field("password") != c.password ||
      field("embed") != "true") {
    // A refused sign-in shows the form again, with a fresh token.
    return Answer::HTML(signinHTML("GARMIN Authentication Application", c.csrf + "-again"));
  }
  if (!c.mfaCode.empty()) return Answer::HTML(mfaHTML(c.mfaCSRF));
  return successPage(c);
}

Answer SignInService::successPage(const Config& c) const {
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<title>" + c.answerTitle +
                     "</title>\n</head>\n<body>\n<script type=\"text/javascript\">\n";
  if (c.ticketOnAnswer) {
    page += "  var response_url = \"https:\\/\\/sso." + server_.Domain() +
            "\\/sso\\/embed?ticket=" + c.ticket + "\";\n";
  }
  page += "</script>\n</body>\n</html>\n";
  return Answer::HTML(page);
}

Answer SignInService::mfaSubmit(const RecordedRequest& r) {
  if (!onHost(r, "sso")) return notFound();
  const Config c = Get();
  const Pairs form = ParseQuery(r.body);
  auto field = [&form](std::string_view name) { return PairValue(form, name); };
  if (c.mfaCode.empty() || field("mfa-code") != c.mfaCode || field("_csrf") != c.mfaCSRF ||
      field("embed") != "true" || field("fromPage") != "setupEnterMfaCode") {
    return Answer::HTML(mfaHTML(c.mfaCSRF));
  }
  return successPage(c);
}

std::string SignInService::MintTicket() {
  std::lock_guard lock(mu_);
  minted_.push_back(fmt::format("ST-{:07d}-minted-cas", ++mintedCount_));
  return minted_.back();
}

void SignInService::ExpireTokens() {
  std::lock_guard lock(mu_);
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (auto& [token, until] : issued_) until = past;
}

void SignInService::RevokeOAuth1() {
  std::lock_guard lock(mu_);
  config_.oauthToken += "-renewed";
  config_.oauthTokenSecret += "-renewed";
}

std::optional<Answer> SignInService::Refusal(const RecordedRequest& r) const {
  const std::string auth = r.Header("Authorization");
  std::lock_guard lock(mu_);
  if (auth == config_.tokenType + " " + config_.accessToken) return std::nullopt;
  const std::string prefix = config_.tokenType + " ";
  if (auth.rfind(prefix, 0) == 0) {
    auto it = issued_.find(auth.substr(prefix.size()));
    if (it != issued_.end()) {
      if (std::chrono::steady_clock::now() < it->second) return std::nullopt;
      // The service's own refusal of an expired bearer value is an HTML page.
      return Answer::HTML(
          "<html><head><title>401 Unauthorized</title></head><body>token expired</body></html>",
          401);
    }
  }
  return Answer::JSON(R"({"message":"Unauthorized"})", 401);
}

Answer SignInService::preauthorized(const RecordedRequest& r) {
  if (!onHost(r, "connectapi")) return notFound();
  const Config c = Get();
  SignedRequest req{"GET", "https://" + r.host + r.path, r.query, {}, r.Header("Authorization")};
  auto v = VerifyOAuth1(req, c.consumerSecret, "", HeaderValues::Decoded);
  if (!v.ok) return refuse("preauthorized: " + v.reason);
  if (v.oauth["oauth_consumer_key"] != c.consumerKey)
    return refuse("preauthorized: unknown consumer");
  if (v.oauth.count("oauth_token") != 0) return refuse("preauthorized: unexpected oauth_token");
  if (r.Query("ticket") != c.ticket) {
    std::unique_lock lock(mu_);
    auto it = std::find(minted_.begin(), minted_.end(), r.Query("ticket"));
    if (it == minted_.end()) {
      lock.unlock();
      return refuse("preauthorized: unknown ticket");
    }
    minted_.erase(it);  // a ticket works once
  }
  if (r.Query("login-url") != EmbedURL() || r.Query("accepts-mfa-tokens") != "true") {
    return refuse("preauthorized: wrong login-url or accepts-mfa-tokens");
  }
  std::string body = "oauth_token=" + c.oauthToken + "&oauth_token_secret=" + c.oauthTokenSecret;
  if (!c.mfaToken.empty()) body += "&mfa_token=" + c.mfaToken;
  return Answer::Text(body);
}

Answer SignInService::exchange(const RecordedRequest& r) {
  if (!onHost(r, "connectapi")) return notFound();
  const Config c = Get();
  SignedRequest req{"POST", "https://" + r.host + r.path, r.query, ParseQuery(r.body),
                    r.Header("Authorization")};
  auto v = VerifyOAuth1(req, c.consumerSecret, c.oauthTokenSecret, HeaderValues::Decoded);
  if (!v.ok) return refuse("exchange: " + v.reason);
  if (v.oauth["oauth_consumer_key"] != c.consumerKey) return refuse("exchange: unknown consumer");
  if (v.oauth["oauth_token"] != c.oauthToken) return refuse("exchange: unknown oauth_token");
  std::string mfa;
  for (const auto& [k, val] : req.form) {
    if (k == "mfa_token") mfa = val;
  }
  if (mfa != c.mfaToken) return refuse("exchange: wrong mfa_token");
  std::string access = c.accessToken;
  int64_t expiresIn = c.expiresIn;
  if (c.tokenLifetime > 0) {
    std::lock_guard lock(mu_);
    access = fmt::format("{}-{}", c.accessToken, issued_.size() + 1);
    issued_[access] = std::chrono::steady_clock::now() + std::chrono::seconds(c.tokenLifetime);
    expiresIn = c.tokenLifetime;
  }
  Value token = {{"scope", c.scope},
                 {"jti", "8d6f3c1e-jti"},
                 {"access_token", access},
                 {"token_type", c.tokenType},
                 {"refresh_token", c.refreshToken},
                 {"expires_in", expiresIn},
                 {"refresh_token_expires_in", 7775999}};
  return Answer::JSON(tether::json::Marshal(token));
}

Answer SignInService::profile(const RecordedRequest& r) {
  if (!onHost(r, "connectapi")) return Answer::JSON(R"({"message":"Unauthorized"})", 401);
  if (auto refusal = Refusal(r)) return *refusal;
  const Config c = Get();
  Value p = {{"id", 3001},
             {"profileId", 9001},
             {"garminGuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
             {"displayName", c.displayName},
             {"fullName", "Test Runner"},
             {"userName", c.userName},
             {"profileImageType", nullptr},
             {"location", "Lisbon"},
             {"favoriteActivityTypes", Value::array({"running"})},
             {"runningTrainingSpeed", 3.1},
             {"profileVisibility", "private"},
             {"showVo2Max", true},
             {"userRoles", Value::array({"ROLE_USER"})},
             {"userLevel", 3},
             {"levelUpdateDate", "2024-01-02T03:04:05.0"},
             {"userPro", false}};
  return Answer::JSON(tether::json::Marshal(p));
}

Answer SignInService::activities(const RecordedRequest& r) {
  if (!onHost(r, "connectapi")) return Answer::JSON(R"({"message":"Unauthorized"})", 401);
  if (auto refusal = Refusal(r)) return *refusal;
  const Config c = Get();
  size_t limit = 20;
  size_t start = 0;
  try {
    if (r.HasQuery("limit")) limit = std::stoul(r.Query("limit"));
    if (r.HasQuery("start")) start = std::stoul(r.Query("start"));
  } catch (const std::exception&) {
    return Answer::JSON(R"({"message":"bad paging"})", 400);
  }
  Value list = Value::array();
  for (size_t i = start; i < c.activities.size() && list.size() < limit; ++i) {
    list.push_back(c.activities[i]);
  }
  return Answer::JSON(tether::json::Marshal(list));
}

// "/activity-service/activity/{id}/details" for an activity of the list.
Answer SignInService::details(const RecordedRequest& r) {
  if (!onHost(r, "connectapi")) return Answer::JSON(R"({"message":"Unauthorized"})", 401);
  if (auto refusal = Refusal(r)) return *refusal;
  constexpr std::string_view kPrefix = "/activity-service/activity/";
  constexpr std::string_view kSuffix = "/details";
  std::string_view rest = std::string_view(r.path).substr(kPrefix.size());
  if (!rest.ends_with(kSuffix)) return notFound();
  rest.remove_suffix(kSuffix.size());
  int64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
    return Answer::JSON(R"({"message":"bad activity id"})", 400);
  }
  size_t rows = 2000;
  if (r.HasQuery("maxChartSize")) {
    size_t n = 0;
    const std::string q = r.Query("maxChartSize");
    auto [qend, qec] = std::from_chars(q.data(), q.data() + q.size(), n);
    if (qec != std::errc() || qend != q.data() + q.size() || n == 0) {
      return Answer::JSON(R"({"message":"bad maxChartSize"})", 400);
    }
    rows = std::min<size_t>(n, 10000);
  }
  Value entry;
  {
    std::lock_guard lock(mu_);
    for (const Value& a : config_.activities) {
      auto it = a.find("activityId");
      if (it != a.end() && it->is_number() && it->get<int64_t>() == id) {
        entry = a;
        break;
      }
    }
  }
  if (entry.is_null()) return Answer::JSON(R"({"message":"activity not found"})", 404);
  return Answer::JSON(tether::json::Marshal(SampleActivityDetails(entry, rows)));
}

}  // namespace fake_connect
