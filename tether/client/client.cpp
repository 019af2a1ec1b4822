#include "tether/client/client.h"

#include <cmath>

#include "tether/client/multipart.h"
#include "tether/utils/file_io.h"
#include "tether/utils/settings.h"

namespace tether::client {
namespace {

// The generic form of a JSON answer reads every number as a double.
void NumbersToDoubles(json::Value& v) {
  if (v.is_number_integer()) {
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
    for (const auto& member : v) {
      if (auto e = Unencodable(member)) return e;
    }
  }
  return std::nullopt;
}

Result<Response> Send(const std::shared_ptr<Transport>& transport, const Request& req) {
  if (!transport) return Fail("the client has no HTTP client (make it with NewClient)");
  return transport->Do(req);
}

}  // namespace

std::string Client::APIURL(std::string_view path) const {
  std::string url = "https://" + utils::APIHost(Domain);
  url += path;
  return url;
}

Result<json::Value> Client::ConnectAPI(std::string_view path, std::string_view method,
                                       const std::optional<json::Value>& data) const {
  std::optional<std::string> body;
  if (data && (method == "POST" || method == "PUT")) {
    if (auto e = Unencodable(*data)) {
      return Fail(Error::API("Failed to marshal request data", 0, "", *e));
    }
    body = json::Marshal(*data);
  }
  auto req = NewRequest(method, APIURL(path), std::move(body));
  if (!req) return Fail(Error::API("Failed to create request", 0, "", req.error()));
  req->Set("Authorization", AuthToken);
  req->Set("User-Agent", std::string(kAPIUserAgent));
  if (req->body) req->Set("Content-Type", "application/json");

  auto res = Send(HTTPClient, *req);
  if (!res) return Fail(Error::API("API request failed", 0, "", res.error()));
  if (res->status == 204) return json::Value();
  if (res->status >= 400) return Fail(Error::API("API error", res->status, std::move(res->body)));
  auto value = json::ParseFirst(res->body);
  if (!value) return Fail(Error::IO("Failed to parse response", value.error()));
  NumbersToDoubles(*value);
  return std::move(*value);
}

Result<std::string> Client::Download(std::string_view path) const {
  auto req = NewRequest("GET", APIURL(path));
  if (!req) return Fail(req.error());
  req->Set("Authorization", AuthToken);
  req->Set("User-Agent", std::string(kAPIUserAgent));
  auto res = Send(HTTPClient, *req);
  if (!res) return Fail(res.error());
  return std::move(res->body);
}

Result<json::Value> Client::Upload(const std::string& filePath, std::string_view uploadPath) const {
  auto file = fileio::OpenForReading(filePath);
  if (!file) return Fail(Error::IO("Failed to open file", file.error()));
  auto form = MultipartForm::New();
  if (!form) return Fail(form.error());
  auto content = fileio::ReadAll(*file, filePath);
  if (!content) return Fail(content.error());
  form->AddFile("file", BaseName(filePath), *content);
  content->clear();
  content->shrink_to_fit();
  form->Close();

  const std::string content_type = form->ContentType();
  auto req = NewRequest("POST", APIURL(uploadPath), form->TakeBody());
  if (!req) return Fail(req.error());
  req->Set("Authorization", AuthToken);
  req->Set("Content-Type", content_type);
  auto res = Send(HTTPClient, *req);
  if (!res) return Fail(res.error());
  auto value = json::ParseFirst(res->body);
  if (!value) return Fail(value.error());
  if (!value->is_object() && !value->is_null()) {
    return Fail(Error::New("json: cannot unmarshal " + json::TypeName(*value) +
                           " into a value of type map"));
  }
  NumbersToDoubles(*value);
  return std::move(*value);
}

std::shared_ptr<client::HTTPClient> NewAPIHTTPClient() {
  HTTPOptions opt;
  opt.timeout = kDefaultTimeout;
  opt.cookies = true;
  opt.follow_redirects = true;
  opt.max_redirects = 9;
  opt.too_many_redirects = [](int) { return Error::API("Too many redirects", 0, ""); };
  return NewHTTPClient(std::move(opt));
}

Result<std::shared_ptr<Client>> NewClient(std::string_view domain) {
  auto c = std::make_shared<Client>();
  c->Domain = domain.empty() ? utils::DefaultDomain() : std::string(domain);
  c->HTTPClient = NewAPIHTTPClient();
  return c;
}

}  // namespace tether::client
