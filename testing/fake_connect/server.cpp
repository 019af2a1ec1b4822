/*
 * Runs an HTTPS server inside the process, records each request it serves and answers it from a
 * table of routes. Start makes the certificates, writes the CA to a temporary file, binds the port
 * and waits for the accept loop; from then on worker threads pass requests through Record, the
 * routes and the code that shapes the reply. Delays and streamed replies wait on one shared stop
 * signal, so Stop can interrupt them before it joins the listening thread. The log of requests has
 * its own lock, which lets a test read it while requests arrive.
 */
#include "testing/fake_connect/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/fake_connect/certs.h"
#include "tether/utils/file_io.h"

namespace fake_connect {
namespace {

using namespace std::chrono_literals;

// Returns the path of a new file that the caller has to delete. The six X are replaced in place in
// `path`, and the 4 tells mkstemps to keep the ".pem" after them.
tether::Result<std::string> WriteTempFile(const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fake_connect_ca_XXXXXX.pem";
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) return tether::Fail("cannot create the CA file " + path);
  const int written = tether::fileio::WriteAll(fd, content);
  // The close comes first in the condition, so the descriptor is released even when the write
  // failed; either failure removes the file.
  if (tether::fileio::CloseFd(fd) != 0 || written != 0) {
    unlink(path.c_str());
    return tether::Fail("cannot write the CA file " + path);
  }
  return path;
}

// Shuts down every accepted connection of this process on local port `port`. The server library
// lets an idle keep-alive connection hold its worker for seconds after a stop; a client that
// outlives the server would otherwise make every stop that slow.
void ShutdownConnections(int port) {
  // Each entry here is named after an open descriptor number. If the directory cannot be opened,
  // nothing is shut down and the connections end in their own time.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // The entries "." and ".." become 0 in atoi, so this test drops them together with the
    // standard streams; the directory's own descriptor is passed over too.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    // The call fails on descriptors that are not sockets, which filters out files and pipes;
    // listening sockets are left to the server library.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening) continue;
    sockaddr_storage local{};
    len = sizeof local;
    // The local port is compared, not the peer's: a client socket in the same process has this
    // port on its far side and is not matched.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    int local_port = -1;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    }
    // Shutdown wakes a worker blocked on the socket but leaves the descriptor open, so its owner
    // still closes it and the number cannot be reused in between.
    if (local_port == port) shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

// Answers at least this long are compressed when the client takes gzip.
constexpr size_t kCompressFrom = 1024;

bool AcceptsGzip(const httplib::Request& req) {
  // Enough for the clients here ("deflate, gzip, br, zstd"); a "gzip;q=0" would be misread.
  return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// Level 1: the demo's details answers are large, and the time goes into every sync.
std::optional<std::string> Gzip(std::string_view in) {
  z_stream z{};
  // The 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
  // of its own.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // With room for the worst case, one call with Z_FINISH can take the whole input. Any other
  // outcome yields nullopt, and the caller then sends the body uncompressed.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  return out;
}

// A request without Content-Length or Transfer-Encoding has no body (RFC 9112 6.3); the server
// library would wait for the connection to close instead, so `curl -X POST URL` hung.
bool HasNoBody(const httplib::Request& req) {
  return !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
}

}  // namespace

struct Server::Impl {
  Options options;
  std::unique_ptr<TestPKI> pki;
  std::unique_ptr<httplib::SSLServer> http;
  std::thread thread;
  int port = 0;
  std::string ca_file;
  Routes routes;

  // Guards `recorded`, which worker threads append to and the accessors read.
  mutable std::mutex record_mu;
  std::vector<RecordedRequest> recorded;

  // Guards `stopping`, the condition that the waits on `stop_cv` test.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;

  // Waits `d` or until the server stops; true when it stops.
  bool WaitOrStop(std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mu);
    // The predicate is tested before sleeping as well, so a wait that begins after the stop
    // returns true at once and a spurious wake-up does not end it early.
    return stop_cv.wait_for(lock, d, [&] { return stopping; });
  }
  bool Stopping() {
    std::lock_guard lock(stop_mu);
    return stopping;
  }

  RecordedRequest Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    size_t q = req.target.find('?');
    // The part after the first question mark is kept undecoded: "/a?b=1&c=2" gives "b=1&c=2", and
    // without a question mark it stays empty.
    if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
    r.query = ParseQuery(r.raw_query);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    r.host = req.get_header_value("Host");
    r.remote_port = req.remote_port;
    for (const auto& [name, f] : req.files) {
      r.files.push_back({f.name, f.filename, f.content_type, f.content});
    }
    // The copy is built before the lock is taken, so workers hold it only for the append. The
    // returned record is independent of the log and survives a ClearRequests.
    std::lock_guard lock(record_mu);
    recorded.push_back(r);
    return r;
  }

  // Runs on a worker thread. The request is logged before the routes see it, so it counts even
  // when its handler throws or its answer is delayed.
  void Serve(const httplib::Request& req, httplib::Response& res) {
    const RecordedRequest r = Record(req);
    Answer a = routes.Serve(r);
    // A stop during the delay drops the prepared answer and replies 503.
    if (a.delay.count() > 0 && WaitOrStop(a.delay)) {
      res.status = 503;
      return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (a.never_ends) {
      // The library calls this repeatedly after Serve has returned, so the lambda owns the prefix
      // and remembers whether it was sent. Then a space goes out about every 20 ms until a write
      // fails or the server stops.
      res.set_chunked_content_provider(
          "application/octet-stream", [this, prefix = std::move(a.body), sent = false](
                                          size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              if (!prefix.empty() && !sink.write(prefix.data(), prefix.size())) return false;
            }
            if (!sink.write(" ", 1)) return false;
            return !WaitOrStop(20ms);
          });
      return;
    }
    // A cut answer without pieces comes here too, and so breaks off before any content is sent.
    if (!a.pieces.empty() || a.cut) {
      res.set_chunked_content_provider(
          a.content_type.empty() ? "text/event-stream" : a.content_type,
          [this, pieces = std::move(a.pieces), delay = a.piece_delay, cut = a.cut,
           next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            if (next < pieces.size()) {
              // The pause lies between pieces: three pieces with a delay of 50 ms go out at about
              // 0, 50 and 100 ms.
              if (next > 0 && delay.count() > 0 && WaitOrStop(delay)) return false;
              const std::string& p = pieces[next++];
              return sink.write(p.data(), p.size());
            }
            // Returning false ends the reply without the closing chunk, so the client sees a
            // broken transfer; done() below ends it properly.
            if (cut) return false;
            sink.done();
            return true;
          });
      return;
    }
    // A real server sends no body with these, whatever the handler wrote.
    if (a.status < 200 || a.status == 204 || a.status == 304) return;
    // Compressed here, with gzip or not at all: the server library would pick brotli for a
    // client that offers it, at its slowest setting (most of a full sync's time went into it).
    // A body given as a provider of known length is sent as it stands.
    std::string body = std::move(a.body);
    if (a.content_type.empty() || body.empty()) {
      res.body = std::move(body);
      if (!a.content_type.empty()) res.set_header("Content-Type", a.content_type);
      return;
    }
    // A body of 1024 bytes is compressed and one of 1023 is not. The header is set only when
    // compression worked, so it agrees with the bytes sent.
    if (body.size() >= kCompressFrom && AcceptsGzip(req)) {
      if (auto packed = Gzip(body)) {
        body = std::move(*packed);
        res.set_header("Content-Encoding", "gzip");
      }
    }
    // The provider runs after this method returns and must be copyable, so the body is held by a
    // shared pointer.
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(shared->size(), a.content_type,
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               // The length is capped at what remains: at offset 4096 of 5000
                               // bytes, at most 904 are written.
                               return sink.write(shared->data() + offset,
                                                 std::min(length, shared->size() - offset));
                             });
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // The thread must be joined before the members it uses are destroyed. This also works after a
  // failed Start, when there is no thread yet.
  Stop();
  if (!impl_->ca_file.empty()) unlink(impl_->ca_file.c_str());
}

tether::Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  auto pki = TestPKI::Make();
  if (!pki) return tether::Fail(pki.error());
  impl->pki = std::move(*pki);
  auto ca = WriteTempFile(impl->pki->ca_pem());
  if (!ca) return tether::Fail(ca.error());
  impl->ca_file = *ca;
  // From here the server owns the CA file and, later, the thread, so an early return cleans up
  // through the destructor.
  std::unique_ptr<Server> server(new Server(std::move(impl)));
  // The handlers and the thread keep this raw pointer. It stays valid when the owning Server
  // pointer is moved, because the Impl itself does not move.
  Impl* s = server->impl_.get();

  s->http = std::make_unique<httplib::SSLServer>(s->pki->leaf(), s->pki->leaf_key());
  if (!s->http->is_valid()) return tether::Fail("fake_connect: TLS server setup failed");
  const size_t threads = options.threads;
  // The library takes ownership of the pool. A connection occupies one thread while it is served,
  // so delayed or endless answers use up this number.
  s->http->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s->http->set_tcp_nodelay(true);
  // An exception from a route becomes a 500 with its message as the text; something not derived
  // from std::exception gives "handler failed".
  s->http->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "handler failed";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        res.status = 500;
        res.set_content(what, "text/plain");
      });
  auto serve = [s](const httplib::Request& req, httplib::Response& res) { s->Serve(req, res); };
  // Requests that may carry a body but announce none are answered here, before the library tries
  // to read one. Handled ends the routing, so they are not served and recorded a second time
  // below.
  s->http->set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    const bool mayHaveBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                             req.method == "DELETE";
    if (!mayHaveBody || !HasNoBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    s->Serve(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // The patterns match every path; choosing an answer by path is left to the routes.
  s->http->Get(".*", serve);
  s->http->Post(".*", serve);
  s->http->Put(".*", serve);
  s->http->Patch(".*", serve);
  s->http->Delete(".*", serve);
  s->http->Options(".*", serve);

  // Port 0 lets the system pick a free one. A failed bind leaves a value of 0 or less, which the
  // check below turns into an error.
  if (options.port == 0) {
    s->port = s->http->bind_to_any_port(options.bind_address);
  } else if (s->http->bind_to_port(options.bind_address, options.port)) {
    s->port = options.port;
  }
  if (s->port <= 0) {
    return tether::Fail("fake_connect: cannot bind to " + options.bind_address + ":" +
                        std::to_string(options.port));
  }
  // Binding happened on the calling thread, so its failure could be returned and the port is known
  // before the first request.
  s->thread = std::thread([s] { s->http->listen_after_bind(); });
  // The socket already listens; wait (bounded) until the accept loop runs as well.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!s->http->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return tether::Fail("fake_connect: server did not start");
    }
    std::this_thread::sleep_for(1ms);
  }
  return server;
}

// The order matters: waiting handlers are released first, then accepting ends, then open
// connections are shut down so that the join need not wait for idle ones. A second call finds no
// joinable thread and leaves other sockets alone.
void Server::Stop() {
  {
    std::lock_guard lock(impl_->stop_mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  if (impl_->http) impl_->http->stop();
  if (impl_->thread.joinable()) {
    ShutdownConnections(impl_->port);
    impl_->thread.join();
  }
}

int Server::Port() const { return impl_->port; }
std::string Server::Domain() const { return "localhost:" + std::to_string(impl_->port); }
std::string Server::Origin(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(impl_->port);
}
const std::string& Server::CAFile() const { return impl_->ca_file; }
const std::string& Server::CAPem() const { return impl_->pki->ca_pem(); }
Routes& Server::routes() { return impl_->routes; }

// Returns a copy taken under the lock, so the caller can walk it while new requests arrive.
std::vector<RecordedRequest> Server::Requests() const {
  std::lock_guard lock(impl_->record_mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> Server::Requests(std::string_view method,
                                              std::string_view path) const {
  std::lock_guard lock(impl_->record_mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    // Both must match exactly and the query does not count: a request for "/a?x=1" is found under
    // "/a".
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

size_t Server::RequestCount() const {
  std::lock_guard lock(impl_->record_mu);
  return impl_->recorded.size();
}

void Server::ClearRequests() {
  std::lock_guard lock(impl_->record_mu);
  impl_->recorded.clear();
}

}  // namespace fake_connect
