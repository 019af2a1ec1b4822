#include "tether/client/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stop_token>

#include "tether/client/cancel.h"
#include "tether/client/context.h"
#include "tether/utils/strings.h"

namespace tether::client {
namespace {

// ---- words and texts ------------------------------------------------------------------------

using utils::EqualFold;

// RFC 9110 token characters: what a method word and a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
  });
}

// Header values may hold anything but control characters (tab allowed): a line break would let
// a value forge further headers.
bool IsHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

// A word in double quotes with unprintable bytes escaped, for error texts.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string FormatLimit(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

// ---- URLs -----------------------------------------------------------------------------------

struct URLHandle {
  CURLU* h = curl_url();
  ~URLHandle() { curl_url_cleanup(h); }
  URLHandle() = default;
  URLHandle(const URLHandle&) = delete;
  URLHandle& operator=(const URLHandle&) = delete;
};

std::string TakeCurlString(char* s) {
  std::string out = s != nullptr ? s : "";
  curl_free(s);
  return out;
}

// Text of a URL for error messages: the query, fragment and user part are dropped, since they
// can carry tickets or passwords.
std::string RedactedURL(std::string_view url) {
  std::string s(url.substr(0, url.find_first_of("?#")));
  URLHandle u;
  if (u.h != nullptr &&
      curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK) {
    curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
    char* out = nullptr;
    if (curl_url_get(u.h, CURLUPART_URL, &out, 0) == CURLUE_OK) return TakeCurlString(out);
  }
  return s;
}

Result<std::string> NormalizeURL(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) {
    return Fail(fmt::format("invalid URL {}: contains a NUL byte", Quoted(RedactedURL(url))));
  }
  URLHandle u;
  if (u.h == nullptr) return Fail("invalid URL: out of memory");
  std::string s(url);
  CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (rc != CURLUE_OK) {
    return Fail(fmt::format("invalid URL {}: {}", Quoted(RedactedURL(url)), curl_url_strerror(rc)));
  }
  char* out = nullptr;
  rc = curl_url_get(u.h, CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK) {
    return Fail(fmt::format("invalid URL {}: {}", Quoted(RedactedURL(url)), curl_url_strerror(rc)));
  }
  return TakeCurlString(out);
}

Status CheckMethod(std::string_view method) {
  if (!IsToken(method)) return Fail(fmt::format("invalid method {}", Quoted(method)));
  return {};
}

Status CheckHeaders(const Headers& headers) {
  for (const auto& h : headers) {
    if (!IsToken(h.name)) return Fail(fmt::format("invalid header field name {}", Quoted(h.name)));
    // The value is not shown: it may be a credential.
    if (!IsHeaderValue(h.value)) {
      return Fail(fmt::format("invalid header field value for {}", Quoted(h.name)));
    }
  }
  return {};
}

// ---- libcurl --------------------------------------------------------------------------------

// Which kind of network failure a libcurl code is.
errors::Network KindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return errors::Network::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return errors::Network::DNS;
    case CURLE_COULDNT_CONNECT:
      return errors::Network::Refused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return errors::Network::TLS;
    case CURLE_TOO_MANY_REDIRECTS:
      return errors::Network::TooManyRedirects;
    default:
      return errors::Network::Other;
  }
}

// The one place where libcurl's codes become the library's error texts.
Error TransportError(CURLcode code, const char* detail, std::string_view method,
                     std::string_view url, const HTTPOptions& options, bool too_large,
                     long os_errno) {
  if (too_large) {
    return Error::Net(errors::Network::TooLarge,
                      fmt::format("{} {}: the answer is larger than {} MB", method,
                                  RedactedURL(url), options.max_body >> 20));
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) {
    if (options.too_many_redirects) return options.too_many_redirects(options.max_redirects);
    return Error::Net(
        errors::Network::TooManyRedirects,
        fmt::format("too many redirects (stopped after {})", options.max_redirects + 1));
  }
  std::string reason;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      reason = fmt::format("no complete answer within the time limit of {}",
                           FormatLimit(options.timeout));
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      reason = "could not resolve the host name";
      break;
    case CURLE_COULDNT_CONNECT:
      reason = os_errno == ECONNREFUSED ? "connection refused" : "could not connect";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      reason = "the server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      reason = "TLS handshake failed";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      reason = "cannot read the CA bundle";
      break;
    case CURLE_GOT_NOTHING:
      reason = "the server closed the connection without an answer";
      break;
    case CURLE_SEND_ERROR:
      reason = "connection lost while sending the request";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      reason = "connection lost while reading the answer";
      break;
    case CURLE_WRITE_ERROR:
      reason = "cannot store the answer";
      break;
    case CURLE_OUT_OF_MEMORY:
      reason = "out of memory";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      reason = "unsupported protocol scheme";
      break;
    case CURLE_URL_MALFORMAT:
      reason = "malformed URL";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      reason = "the answer's content encoding cannot be decoded";
      break;
    default:
      reason = curl_easy_strerror(code);
      break;
  }
  if (detail != nullptr && *detail != '\0') {
    std::string d = detail;
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    if (!d.empty() && d != reason) reason += " (" + d + ")";
  }
  errors::Network kind = KindOf(code);
  if (code == CURLE_COULDNT_CONNECT && os_errno != ECONNREFUSED) kind = errors::Network::Other;
  return Error::Net(kind, fmt::format("{} {}: {}", method, RedactedURL(url), reason));
}

// Collects one call's answer. Headers of intermediate answers (redirects, 100 Continue) are
// dropped when the next status line arrives.
struct Collector {
  CURL* easy = nullptr;
  Response response;
  bool reserved = false;
  size_t max_body = 0;  // 0: no limit
  bool too_large = false;

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<Collector*>(self);
    size_t len = size * n;
    if (!c->reserved) {
      c->reserved = true;
      curl_off_t length = -1;
      // The announced length is a hint, not a promise: capped, so a lying server cannot make
      // us set aside memory it never fills. Past it the string grows geometrically.
      constexpr curl_off_t kMaxReserve = 64 << 20;
      if (curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0) {
        curl_off_t cap = kMaxReserve;
        if (c->max_body > 0) cap = std::min(cap, static_cast<curl_off_t>(c->max_body));
        c->response.body.reserve(static_cast<size_t>(std::min(length, cap)));
      }
    }
    if (c->max_body > 0 && len > c->max_body - std::min(c->max_body, c->response.body.size())) {
      c->too_large = true;
      return 0;  // libcurl stops reading and reports CURLE_WRITE_ERROR
    }
    try {
      c->response.body.append(data, len);
    } catch (const std::bad_alloc&) {
      return 0;  // libcurl reports CURLE_WRITE_ERROR
    }
    return len;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* c = static_cast<Collector*>(self);
    size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      c->response.headers.clear();
      c->response.body.clear();
      c->reserved = false;
      return len;
    }
    if (line.empty()) return len;
    Headers& hs = c->response.headers;
    if ((line.front() == ' ' || line.front() == '\t') && !hs.empty()) {
      // An obsolete folded line continues the previous value.
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string_view::npos) {
        hs.back().value += ' ';
        hs.back().value += line.substr(start);
      }
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    size_t e = value.find_last_not_of(" \t");
    value = b == std::string_view::npos ? std::string_view() : value.substr(b, e - b + 1);
    hs.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return len;
  }
};

// A cancellable call's own sockets. libcurl may wait up to a second between progress calls on a
// quiet connection, so a stop shuts the sockets down, which wakes libcurl at once; the progress
// callback then ends the transfer. The call opens fresh connections and keeps none, so every
// socket it uses is one it opened (its handle is new and thrown away after the call).
struct CancelSockets {
  std::stop_token token;
  std::mutex mu;
  std::vector<curl_socket_t> open;
  bool stopped = false;

  void StopAll() {
    std::lock_guard lock(mu);
    stopped = true;
    for (curl_socket_t fd : open) ::shutdown(fd, SHUT_RDWR);
  }
  static curl_socket_t Open(void* self, curlsocktype, struct curl_sockaddr* a) {
    auto* c = static_cast<CancelSockets*>(self);
    std::lock_guard lock(c->mu);
    if (c->stopped) return CURL_SOCKET_BAD;
    curl_socket_t fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd != CURL_SOCKET_BAD) c->open.push_back(fd);
    return fd;
  }
  static int Close(void* self, curl_socket_t fd) {
    auto* c = static_cast<CancelSockets*>(self);
    {
      std::lock_guard lock(c->mu);
      c->open.erase(std::remove(c->open.begin(), c->open.end(), fd), c->open.end());
    }
    return ::close(fd);
  }
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CancelSockets*>(self)->token.stop_requested() ? 1 : 0;
  }
};

// ---- the trust store ------------------------------------------------------------------------

// A CA bundle parsed once per process and shared by every TLS connection: parsing the system's
// bundle costs tens of milliseconds, which libcurl would otherwise spend on each new connection.
// A bundle is known by its path and its file's identity, so a bundle named later (another
// SSL_CERT_FILE) or replaced on disk is read again.
// OpenSSL fills a certificate's extension cache on first use, writing under the certificate's
// lock while other verifications read it without one; filling it once here, before the store
// is shared, leaves every later use a read.
void CacheExtensions(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert != nullptr) X509_check_purpose(cert, -1, 0);
  }
}

class TrustStores {
 public:
  // The store of the bundle at `path`, or nullptr when it cannot be read (libcurl then reads
  // the file itself and reports why it cannot).
  X509_STORE* Get(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    const Identity id{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    std::lock_guard lock(mu_);
    auto it = stores_.find(path);
    if (it != stores_.end() && it->second.id == id) return it->second.store;
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr && X509_STORE_load_file(store, path.c_str()) != 1) {
      X509_STORE_free(store);
      store = nullptr;
    }
    // The flags libcurl sets on the stores it builds itself.
    if (store != nullptr) {
      X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
      CacheExtensions(store);
    }
    // A store replaced here stays alive: a transfer on another thread may be about to use it.
    if (it != stores_.end() && it->second.store != nullptr) retired_.push_back(it->second.store);
    stores_[path] = {id, store};
    return store;
  }

  static TrustStores& Process() {
    // Never destroyed: transfers may run on other threads while the process ends.
    static auto* stores = new TrustStores;
    return *stores;
  }

 private:
  struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    time_t sec;
    long nsec;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    Identity id;
    X509_STORE* store;
  };
  std::mutex mu_;
  std::map<std::string, Entry> stores_;
  std::vector<X509_STORE*> retired_;
};

CURLcode UseTrustStore(CURL*, void* sslctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// Points the handle at the shared store of the bundle in use: the one given, the one the
// default context's settings name, or libcurl's own.
void SetTrust(CURL* h, const std::optional<std::string>& given) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string ca = given ? *given : DefaultContext()->settings.caBundle;
  if (ca.empty() && info != nullptr && info->cainfo != nullptr) ca = info->cainfo;
  X509_STORE* store = ca.empty() ? nullptr : TrustStores::Process().Get(ca);
  if (store == nullptr) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.empty() ? nullptr : ca.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, info != nullptr ? info->capath : nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 86400L);  // libcurl's default
    return;
  }
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  // libcurl's own cache of the last store it built would stand in for this one.
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

// ---- headers and requests -------------------------------------------------------------------

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (EqualFold(h.name, name)) return &h.value;
  }
  return nullptr;
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
  auto first = std::find_if(headers.begin(), headers.end(),
                            [&](const Header& h) { return EqualFold(h.name, name); });
  if (first == headers.end()) {
    headers.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  headers.erase(std::remove_if(std::next(first), headers.end(),
                               [&](const Header& h) { return EqualFold(h.name, name); }),
                headers.end());
}

std::string Response::Header(std::string_view name) const {
  const std::string* v = FindHeader(headers, name);
  return v != nullptr ? *v : std::string();
}

Result<Request> NewRequest(std::string_view method, std::string_view url,
                           std::optional<std::string> body) {
  if (method.empty()) method = "GET";
  if (auto ok = CheckMethod(method); !ok) return Fail(ok.error());
  auto normalized = NormalizeURL(url);
  if (!normalized) return Fail(normalized.error());
  Request req;
  req.method = std::string(method);
  req.url = std::move(*normalized);
  req.body = std::move(body);
  return req;
}

// ---- the client -----------------------------------------------------------------------------

struct HTTPClient::Impl {
  HTTPOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Easy handles kept between calls so their connections and TLS sessions are reused. They are
  // not reset between calls (curl_easy_reset leaks the cookie file list of libcurl 7.88); every
  // option a call sets is set again, or cleared, by the next.
  std::mutex pool_mu;
  std::vector<CURL*> idle;
  static constexpr size_t kMaxIdle = 8;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<size_t>(data)].unlock();
  }

  // A handle with the settings that never change for this client.
  CURL* NewHandle() const {
    CURL* h = curl_easy_init();
    if (h == nullptr) return nullptr;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collector::OnBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Collector::OnHeader);
    if (options.timeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    }
    if (options.follow_redirects) {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(options.max_redirects, 0)));
    }
    if (options.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, options.no_proxy->c_str());
    if (share != nullptr) {
      curl_easy_setopt(h, CURLOPT_SHARE, share);
      curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on
    }
    return h;
  }

  CURL* Acquire() {
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return NewHandle();
  }

  void Release(CURL* h) {
    // Nothing of the finished call may be reached through the handle any more.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    {
      std::lock_guard lock(pool_mu);
      if (idle.size() < kMaxIdle) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

HTTPClient::HTTPClient(HTTPOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!InitLibcurl()) return;
  if (impl_->options.cookies) {
    impl_->share = curl_share_init();
    if (impl_->share != nullptr) {
      curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
      curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
      curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
      curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
  }
}

HTTPClient::~HTTPClient() {
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

const HTTPOptions& HTTPClient::Options() const { return impl_->options; }

Result<Response> HTTPClient::Do(const Request& req) const {
  if (auto ok = InitLibcurl(); !ok) return Fail(ok.error());
  const HTTPOptions& opt = impl_->options;
  const std::string method = req.method.empty() ? "GET" : req.method;
  if (auto ok = CheckMethod(method); !ok) return Fail(ok.error());
  auto url = NormalizeURL(req.url);
  if (!url) return Fail(url.error());
  if (auto ok = CheckHeaders(req.headers); !ok) return Fail(ok.error());
  if (opt.cookies && impl_->share == nullptr) return Fail("cannot create the cookie store");

  // POST goes through libcurl's own POST so a 301/302/303 turns it into a body-less GET, as
  // browsers do; a custom method word would be kept across redirects.
  const bool post = method == "POST";
  const bool sends_body = post || req.body.has_value();

  SList headers;
  bool ok = true;
  for (const auto& h : req.headers) {
    // libcurl drops a header written "Name:" and sends "Name;" as an empty one.
    ok = ok && headers.Append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // No header of libcurl's own making that the caller did not ask for.
  if (sends_body && FindHeader(req.headers, "Content-Type") == nullptr) {
    ok = ok && headers.Append("Content-Type:");
  }
  if (FindHeader(req.headers, "Expect") == nullptr) ok = ok && headers.Append("Expect:");
  if (!ok) return Fail("out of memory");

  // A cancellable call (see CancelSockets) runs on a handle of its own, thrown away after it.
  CancelSockets cancel;
  cancel.token = CurrentCancelToken();
  const bool cancellable = cancel.token.stop_possible();
  CURL* h = cancellable ? impl_->NewHandle() : impl_->Acquire();
  if (h == nullptr) return Fail("cannot create a libcurl handle");
  struct Releaser {
    Impl* impl;
    CURL* h;
    ~Releaser() {
      if (h != nullptr) impl->Release(h);
    }
  } releaser{impl_.get(), h};
  if (cancellable) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CancelSockets::Open);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &cancel);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CancelSockets::Close);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &cancel);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CancelSockets::Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancel);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  Collector out;
  out.easy = h;
  out.max_body = opt.max_body;
  char detail[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  // The bundle's content is parsed once per process.
  SetTrust(h, opt.ca_bundle);

  // Back to a plain GET first: the handle may come from a call with another method.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  static const std::string kEmpty;
  const std::string& body = req.body ? *req.body : kEmpty;
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || req.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);

  // Off the share, the handle has no cookie store for the call: whatever it read from the
  // share is dropped, and what it stores meanwhile is thrown away when it joins again.
  const bool withoutCookies = !req.cookies && impl_->share != nullptr;
  if (withoutCookies) curl_easy_setopt(h, CURLOPT_SHARE, nullptr);
  CURLcode rc = CURLE_OK;
  {
    std::stop_callback onStop(cancel.token, [&cancel] { cancel.StopAll(); });
    rc = cancel.token.stop_requested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(h);
  }
  if (withoutCookies) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  long os_errno = 0;
  if (rc != CURLE_OK) curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  if (cancellable) {
    long code = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // Its sockets close through `cancel`, which must still be there.
    curl_easy_cleanup(h);
    releaser.h = nullptr;
    if (rc != CURLE_OK && cancel.token.stop_requested()) {
      return Fail(fmt::format("{} {}: request cancelled", method, RedactedURL(*url)));
    }
    if (rc == CURLE_OK) {
      out.response.status = static_cast<int>(code);
      return std::move(out.response);
    }
  }
  if (rc != CURLE_OK) {
    return Fail(TransportError(rc, detail, method, *url, opt, out.too_large, os_errno));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.response.status = static_cast<int>(status);
  return std::move(out.response);
}

std::shared_ptr<HTTPClient> NewHTTPClient(HTTPOptions options) {
  return std::make_shared<HTTPClient>(std::move(options));
}

const Status& InitLibcurl() {
  static const Status status = []() -> Status {
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      return Fail(fmt::format("cannot initialise libcurl: {}", curl_easy_strerror(rc)));
    }
    return {};
  }();
  return status;
}

}  // namespace tether::client
