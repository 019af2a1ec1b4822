#pragma once
// Route logic of the substitute Connect service, apart from any socket: a request as the
// service saw it, a scripted answer, and the table that maps method and path to answers. The
// test server and the stand-alone demo server both serve through a `Routes` table; each area of
// the service (SSO pages, token service, profile, activities, ...) adds its own set of routes.

#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_connect {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;     // the request target as sent: path and query, still encoded
  std::string path;       // percent-decoded path
  std::string raw_query;  // the text after "?", still encoded
  Pairs query;            // form-decoded pairs of raw_query, in their order
  // Header names as sent; the server library keeps them sorted by name, not in wire order, and
  // hands over values percent-decoded.
  Pairs headers;
  std::string body;  // empty for multipart forms: see files
  std::string host;  // the Host header
  // The client's end of the connection: requests that share it came over one connection.
  int remote_port = 0;

  struct File {
    std::string name, filename, content_type, content;
  };
  std::vector<File> files;  // parts of a multipart/form-data body

  // First value for a name (headers without regard to case), empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // Host without its port: "connectapi.localhost" for "connectapi.localhost:8443".
  std::string HostName() const;
};

// A scripted answer.
struct Answer {
  int status = 200;
  Pairs headers;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::string body;                               // not sent for 1xx, 204 and 304
  std::chrono::milliseconds delay{0};             // wait this long before answering
  // Send the status line, the headers and then a trickle of body bytes that never ends, until
  // the client gives up or the server stops.
  bool never_ends = false;
  // A body sent piece by piece (chunked), `piece_delay` before each piece after the first: a
  // stream of server-sent events.
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  // After the pieces the connection is dropped instead of the body being ended.
  bool cut = false;

  static Answer JSON(std::string body, int status = 200);
  static Answer Text(std::string body, int status = 200);
  static Answer HTML(std::string body, int status = 200);
  static Answer Redirect(std::string location, int status = 302);
  static Answer Status(int status, std::string body = {});
};

using Handler = std::function<Answer(const RecordedRequest&)>;
// Runs around every answer of a table: it may answer by itself or call `next` (the route the
// table chose, or its fallback) and change what that gives.
using Wrapper = std::function<Answer(const RecordedRequest&, const Handler& next)>;

// Method and path to answer. Exact paths win over prefixes, a longer prefix over a shorter;
// among equal keys the latest registration wins, so a test can override a route set. The
// method "*" matches any method. Safe to change while a server is serving.
class Routes {
 public:
  void Handle(std::string method, std::string path, Handler handler);
  void Handle(std::string method, std::string path, Answer answer);
  void HandlePrefix(std::string method, std::string prefix, Handler handler);
  // Answer used when nothing matches (by default 404 "404 page not found").
  void SetFallback(Handler handler);
  // One wrapper at a time; an empty one removes it. Clear keeps it.
  void SetWrapper(Wrapper wrapper);
  void Clear();

  Answer Serve(const RecordedRequest& req) const;

 private:
  struct Entry {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
  };
  mutable std::shared_mutex mu_;
  std::vector<Entry> entries_;
  Handler fallback_;
  Wrapper wrapper_;
};

// A chain of `hops` redirects: "{prefix}/0" redirects to "{prefix}/1" and so on; "{prefix}/{hops}"
// gives `final`. A request for "{prefix}/0" therefore meets exactly `hops` redirects.
void AddRedirectChain(Routes& routes, std::string prefix, int hops, Answer final, int status = 302);

// Form decoding: "+" is a blank, "%XX" a byte; a malformed escape is kept as it stands.
std::string FormDecode(std::string_view s);
Pairs ParseQuery(std::string_view raw);
// The first value named `name`, or "" when there is none.
std::string PairValue(const Pairs& pairs, std::string_view name);

}  // namespace fake_connect
