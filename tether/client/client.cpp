/*
 * Builds requests from API paths, sends them with the session's Authorization value and turns the
 * answers into JSON values, plain text or errors. ConnectAPI, ConnectAPIText, Download and Upload
 * all hand their request to send, which renews an expiring or refused token and repeats a GET that
 * met a busy service. Renewal goes through renewFrom, which tries the OAuth1 token first and then
 * the signIn hook. The token fields and the generation counter are guarded by locks_.auth;
 * locks_.renew covers a whole renewal and is taken before it.
 */
#include "tether/client/client.h"

#include <fmt/format.h>

#include <cmath>

#include "tether/client/multipart.h"
#include "tether/client/retry_after.h"
#include "tether/oauth/oauth.h"
#include "tether/utils/file_io.h"

namespace tether::client {
namespace {

// The generic form of a JSON answer reads every number as a double.
void NumbersToDoubles(json::Value& v) {
  if (v.is_number_integer()) {
    // A double holds whole numbers exactly only up to 2^53: 9007199254740993 becomes
    // 9007199254740992.
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& member : v) NumbersToDoubles(member);
  }
}

// JSON has no NaN or infinity: data holding one cannot be encoded, rather than going out as
// something the caller did not mean.
std::optional<Error> Unencodable(const json::Value& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return Error::New("json: unsupported value: NaN");
    if (std::isinf(d))
      return Error::New(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    return std::nullopt;
  }
  if (v.is_structured()) {
    // The first bad number ends the search, so the error names one value even when there are more.
    for (const auto& member : v) {
      if (auto e = Unencodable(member)) return e;
    }
  }
  return std::nullopt;
}

// Answers a GET may be asked for again: the service was busy or its gateway failed.
bool Repeatable(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// Renewal starts this long before the OAuth2 token runs out.
constexpr types::Duration kRenewAhead = 60 * types::kSecond;

Result<json::Value> DecodeAnswer(const std::string& body) {
  // Only the first JSON value counts: {"a":1} followed by other words decodes to the object, while
  // an empty body is an error.
  auto value = json::ParseFirst(body);
  if (!value) return Fail(value.error());
  NumbersToDoubles(*value);
  return std::move(*value);
}

}  // namespace

std::string Client::APIURL(std::string_view path) const {
  std::string url = "https://" + ctx().settings.APIHost(Domain);
  url += path;
  return url;
}

Result<json::Value> Client::ConnectAPI(std::string_view path, std::string_view method,
                                       const std::optional<json::Value>& data) const {
  std::optional<std::string> body;
  // Data given with another method is dropped before the encoding check, so a NaN in it does not
  // fail the call.
  if (data && (method == "POST" || method == "PUT")) {
    if (auto e = Unencodable(*data)) {
      return Fail(Error::API("Failed to marshal request data", 0, "", *e));
    }
    body = json::Marshal(*data);
  }
  auto req = NewRequest(method, APIURL(path), std::move(body));
  if (!req) return Fail(Error::API("Failed to create request", 0, "", req.error()));
  req->Set("User-Agent", std::string(kAPIUserAgent));
  if (req->body) req->Set("Content-Type", "application/json");

  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(Error::API("API request failed", 0, "", res.error()));
  // Comes before the decoding, which would fail on the empty body a 204 normally has.
  if (res->status == 204) return json::Value();
  if (res->status >= 400) return Fail(Error::API("API error", res->status, std::move(res->body)));
  auto value = DecodeAnswer(res->body);
  if (!value) {
    return Fail(DecodeFailure("Failed to parse response", res->status, res->body, value.error()));
  }
  return value;
}

Result<std::string> Client::ConnectAPIText(std::string_view path) const {
  auto req = NewRequest("GET", APIURL(path));
  if (!req) return Fail(Error::API("Failed to create request", 0, "", req.error()));
  req->Set("User-Agent", std::string(kAPIUserAgent));
  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(Error::API("API request failed", 0, "", res.error()));
  if (res->status == 204) return std::string();
  if (res->status >= 400) return Fail(Error::API("API error", res->status, std::move(res->body)));
  return std::move(res->body);
}

Result<std::string> Client::Download(std::string_view path) const {
  auto req = NewRequest("GET", APIURL(path));
  if (!req) return Fail(req.error());
  req->Set("User-Agent", std::string(kAPIUserAgent));
  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(res.error());
  return std::move(res->body);
}

Result<json::Value> Client::Upload(const std::string& filePath, std::string_view uploadPath) const {
  // Opening comes first, so a missing file is reported before a form is built or anything is sent.
  auto file = fileio::OpenForReading(filePath);
  if (!file) return Fail(Error::IO("Failed to open file", file.error()));
  auto form = MultipartForm::New();
  if (!form) return Fail(form.error());
  auto content = fileio::ReadAll(*file, filePath);
  if (!content) return Fail(content.error());
  form->AddFile("file", BaseName(filePath), *content);
  // Gives the file's bytes back before the transfer, so they are not held beside the form while it
  // runs; clear alone would keep the capacity.
  content->clear();
  content->shrink_to_fit();
  form->Close();

  // Read while the form is still whole, because TakeBody hands its body away; the boundary named
  // here must be the one in that body.
  const std::string content_type = form->ContentType();
  auto req = NewRequest("POST", APIURL(uploadPath), form->TakeBody());
  if (!req) return Fail(req.error());
  req->Set("Content-Type", content_type);
  auto res = send(Call{std::move(*req)});
  if (!res) return Fail(res.error());
  auto value = DecodeAnswer(res->body);
  if (!value) return Fail(value.error());
  // The status plays no part here: a 409 with a JSON object is a result, a 200 with an array is an
  // error.
  if (!value->is_object() && !value->is_null()) {
    return Fail(Error::New("json: cannot unmarshal " + json::TypeName(*value) +
                           " into a value of type map"));
  }
  return value;
}

Result<Response> Client::send(const Call& call) const {
  if (!HTTPClient) return Fail("the client has no HTTP client (make it with NewClient)");
  // A copy, because each attempt writes its own Authorization value into the request.
  Request req = call.request;
  struct Seen {
    std::string auth;
    uint64_t generation = 0;
    bool expiring = false;
  };
  // Takes the token, its generation and its expiry under one lock, so that all three describe the
  // same session.
  auto look = [this] {
    std::lock_guard lock(locks_.auth);
    Seen s{AuthToken, locks_.generation, false};
    // A token without an expiry time does not count as expiring and is left until the service
    // answers 401.
    if (OAuth2Token && !OAuth2Token->ExpiresAt.IsZero()) {
      // A token that lives less than twice the margin is renewed at half its life, so a short
      // lifetime does not make every request renew.
      types::Duration ahead = kRenewAhead;
      // With ExpiresIn 80, below the limit of 120, renewal starts 40 seconds ahead; with 3600 it
      // starts the full 60 ahead.
      if (OAuth2Token->ExpiresIn > 0 &&
          OAuth2Token->ExpiresIn < 2 * (kRenewAhead / types::kSecond)) {
        ahead = OAuth2Token->ExpiresIn * types::kSecond / 2;
      }
      s.expiring = OAuth2Token->ExpiresAt.Sub(now()) < ahead;
    }
    return s;
  };
  Seen seen = look();
  bool renewed = false;
  if (call.renew && seen.expiring) {
    // A failed renewal here still sends the request: the service has the last word, and a 401
    // then reports the renewal's failure without trying again.
    if (renewFrom(seen.generation)) renewed = true;
    seen = look();
  }

  int repeats = 0;
  for (;;) {
    req.Set("Authorization", seen.auth);
    auto res = HTTPClient->Do(req);
    if (!res) return res;
    if (res->status == 401 && call.renew && !renewed) {
      // Set before the attempt, so a second 401 is returned as the answer instead of starting
      // another round.
      renewed = true;
      auto st = renewFrom(seen.generation);
      if (!st) {
        // Without a fallback sign-in, the answer stays what the service said.
        if (!Hooks.signIn) return res;
        return Fail(st.error());
      }
      seen = look();
      continue;
    }
    // A lasting 503 is asked for three times in all. Other methods are not repeated, since their
    // first sending may already have taken effect.
    if (req.method == "GET" && Repeatable(res->status) && repeats < 2) {
      const auto wait = RetryDelay(res->Header("Retry-After"), repeats, now());
      ++repeats;
      // The wait is shown in whole seconds, rounded down: 1500 milliseconds read as 1s.
      const std::string line =
          fmt::format("Garmin Connect answered {}; trying again in {}s ({} of 2)...", res->status,
                      wait.count() / 1000, repeats);
      if (Hooks.progress) {
        Hooks.progress(line);
      } else {
        ctx().Progress(line);
      }
      ctx().Pause(wait);
      continue;
    }
    return res;
  }
}

void Client::installTokens(std::shared_ptr<types::OAuth1Token> oauth1,
                           std::shared_ptr<types::OAuth2Token> oauth2) const {
  std::lock_guard lock(locks_.auth);
  // A null oauth1 keeps the present token, which is what a renewal wants; oauth2 must not be null.
  if (oauth1) OAuth1Token = std::move(oauth1);
  // Has to stay in front of the move below, which empties oauth2.
  AuthToken = oauth2->TokenType + " " + oauth2->AccessToken;
  OAuth2Token = std::move(oauth2);
  // Makes earlier snapshots stale, so a renewFrom that waited with an old generation returns
  // without renewing again.
  ++locks_.generation;
}

Status Client::Renew() const {
  uint64_t generation = 0;
  {
    // The generation is read before queueing for the renewal, so a Renew that waits behind another
    // one is satisfied by its result.
    std::lock_guard lock(locks_.auth);
    generation = locks_.generation;
  }
  return renewFrom(generation);
}

Status Client::renewFrom(uint64_t generation) const {
  // Held across the network exchange: callers that saw the same token queue here and the first
  // does the work. locks_.auth is taken only briefly, so other requests can still read the token
  // meanwhile.
  std::lock_guard renewing(locks_.renew);
  std::shared_ptr<types::OAuth1Token> oauth1;
  {
    std::lock_guard lock(locks_.auth);
    // Another call renewed (or failed to) while this one waited: nothing more to do.
    if (locks_.generation != generation) return {};
    if (locks_.failedGeneration == generation) return Fail(*locks_.failure);
    oauth1 = OAuth1Token;
  }
  // The hooks run without locks_.auth but with locks_.renew held, and that mutex is not recursive:
  // a hook that starts a renewal on this same client would deadlock.
  if (Hooks.renewing) Hooks.renewing();
  Error failure = Error::New("the session holds no OAuth1 token to renew with");
  if (oauth1 && !oauth1->OAuthToken.empty() && !oauth1->OAuthTokenSecret.empty()) {
    // A copy, because filling in the Domain must not change the record shared with other holders.
    types::OAuth1Token use = *oauth1;
    if (use.Domain.empty()) use.Domain = Domain;
    auto fresh = oauth::ExchangeToken(use, HTTPClient, ctx());
    if (fresh) {
      fresh->CreatedAt = now();
      installTokens(nullptr, std::make_shared<types::OAuth2Token>(std::move(*fresh)));
      if (Hooks.renewed) Hooks.renewed();
      if (Hooks.save) Hooks.save(*this);
      return {};
    }
    failure = Error::Wrap("failed to exchange for OAuth2 token: ", fresh.error());
  }
  if (Hooks.renewalFailed) Hooks.renewalFailed(failure);
  if (Hooks.signIn) {
    // Every client is made by NewClient and never const itself; the const of a request only
    // says that a request does not change the set-up.
    auto st = Hooks.signIn(const_cast<Client&>(*this));
    if (st) {
      if (Hooks.save) Hooks.save(*this);
      return {};
    }
    failure = st.error();
  }
  std::lock_guard lock(locks_.auth);
  // Reached only when the exchange and any fallback sign-in both failed. Callers with the same
  // generation now get this failure at once; the next installTokens raises the generation and so
  // lifts it.
  locks_.failedGeneration = generation;
  locks_.failure = failure;
  return Fail(failure);
}

std::shared_ptr<Transport> NewAPIHTTPClient(const Context& ctx) {
  HTTPOptions opt;
  opt.timeout = kDefaultTimeout;
  opt.cookies = true;
  opt.follow_redirects = true;
  opt.max_redirects = 9;
  opt.too_many_redirects = [](int max) {
    // The limit of 9 is passed in and the refused redirect is the tenth, hence max + 1 in the
    // text.
    return Error::API("Too many redirects", 0, "",
                      Error::Net(errors::Network::TooManyRedirects,
                                 fmt::format("too many redirects (stopped after {})", max + 1)));
  };
  return ctx.NewTransport(std::move(opt));
}

Result<std::shared_ptr<Client>> NewClient(std::string_view domain,
                                          std::shared_ptr<const Context> ctx) {
  if (!ctx) ctx = DefaultContext();
  auto c = std::make_shared<Client>();
  c->Domain = domain.empty() ? ctx->settings.defaultDomain : std::string(domain);
  c->HTTPClient = NewAPIHTTPClient(*ctx);
  // Moved last, because the lines above still read the context.
  c->Ctx = std::move(ctx);
  return c;
}

}  // namespace tether::client
