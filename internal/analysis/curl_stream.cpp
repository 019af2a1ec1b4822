/*
 * Sends one POST and hands its answer to the caller's sink piece by piece, on the calling thread.
 * Post fills a Transfer, registers its static callbacks with libcurl and drives the transfer
 * through a multi handle, so that a stop can interrupt the wait for the socket. The callbacks note
 * in the Transfer why they ended it, and Post reads those flags before libcurl's own result. The
 * head goes to the sink at most once, before the first body piece, or after the transfer when
 * there was no body.
 */
#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>
#include <stop_token>

#include "internal/analysis/text.h"
#include "internal/analysis/transport.h"
#include "tether/client/context.h"

namespace pacedeck::analysis {
namespace {

using tether::client::Headers;

// How long one wait for the socket lasts at most; a stop wakes it at once.
constexpr int kPollMillis = 50;

// What the callbacks and Post share. It borrows req, sink and easy, so it must not outlive the
// call to Post.
struct Transfer {
  const StreamRequest* req = nullptr;
  const StreamSink* sink = nullptr;
  std::stop_token cancel;
  CURL* easy = nullptr;
  StreamHead head;
  bool headSent = false;
  bool stopped = false;  // the sink or the flag ended it
  bool tooLarge = false;
  bool errorCut = false;  // an error answer's body was cut at the cap: its status is the answer
  size_t bytes = 0;

  bool sendHead() {
    if (headSent) return true;
    // Set before the sink is called, so that a sink that refuses the head is not asked a second
    // time.
    headSent = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (sink->head && !sink->head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    if (t->cancel.stop_requested()) {
      t->stopped = true;
      // Any count other than len makes libcurl end the transfer with a write error; the flag tells
      // Post the real reason.
      return 0;
    }
    if (!t->sendHead()) return 0;
    // Counted before the hand-over, so the piece that crosses the cap is dropped whole: with
    // maxBytes 100 and 90 received, a piece of 10 passes and one of 11 does not.
    t->bytes += len;
    if (t->bytes > t->req->maxBytes) {
      const bool success = t->head.status >= 200 && t->head.status < 300;
      (success ? t->tooLarge : t->errorCut) = true;
      return 0;
    }
    if (t->sink->body && !t->sink->body(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line opens a new header block, as after an interim 100 answer, so the headers of
    // the earlier block are dropped.
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();
      return len;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view value = line.substr(colon + 1);
    const size_t b = value.find_first_not_of(" \t");
    value = b == std::string_view::npos ? std::string_view() : value.substr(b);
    t->head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return len;
  }
};

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};
struct Multi {
  CURLM* h = curl_multi_init();
  ~Multi() { curl_multi_cleanup(h); }
};
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    // On failure the old list stays intact and owned here, so list is replaced only on success.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
    return next != nullptr;
  }
};

std::string reason(CURLcode code, const char* detail) {
  std::string r = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string d = CleanText(detail);
    while (!d.empty() && d.back() == '\n') d.pop_back();
    if (!d.empty()) r = d;
  }
  return r;
}

class CurlStreamTransport final : public StreamTransport {
 public:
  CurlStreamTransport(std::string caBundle, std::optional<std::string> noProxy)
      : caBundle_(std::move(caBundle)), noProxy_(std::move(noProxy)) {}
  Result<StreamHead> Post(const StreamRequest& req, const StreamSink& sink,
                          std::stop_token cancel) const override {
    if (!tether::client::InitLibcurl())
      return Fail(Problem::Unreachable, "cannot initialise libcurl");
    Easy easy;
    // Declared ahead of the stop callback below, so that callback is unregistered before the multi
    // handle it wakes is cleaned up.
    Multi multi;
    SList headers;
    if (easy.h == nullptr || multi.h == nullptr) return Fail(Problem::Unreachable, "out of memory");
    for (const auto& h : req.headers) {
      if (!headers.Append(h.name + ": " + h.value))
        return Fail(Problem::Unreachable, "out of memory");
    }
    // A header name without a value takes out the Expect header libcurl may add itself, so the
    // body is not held back for a 100 answer.
    if (!headers.Append("Expect:")) return Fail(Problem::Unreachable, "out of memory");

    Transfer t;
    t.req = &req;
    t.sink = &sink;
    t.cancel = cancel;
    t.easy = easy.h;
    char detail[CURL_ERROR_SIZE] = {0};
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& ca = caBundle_;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* builtin = info != nullptr ? info->cainfo : nullptr;
    curl_easy_setopt(h, CURLOPT_CAINFO, !ca.empty() ? ca.c_str() : builtin);
    if (noProxy_) curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy_->c_str());
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so req.body must stay unchanged until the
    // transfer ends; the explicit size lets it hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    if (req.timeout.count() > 0) {
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    }
    curl_multi_add_handle(multi.h, h);
    // A stop wakes the wait below at once instead of at its next turn.
    std::stop_callback wake(cancel, [m = multi.h] { curl_multi_wakeup(m); });

    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.h, &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      bool finished = false;
      while (CURLMsg* m = curl_multi_info_read(multi.h, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          result = m->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) break;
      if (cancel.stop_requested()) {
        t.stopped = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi.h, nullptr, 0, kPollMillis, nullptr);
    }
    curl_multi_remove_handle(multi.h, h);

    // The flags come before result, since a callback that refuses data also shows up as a libcurl
    // error. The size cap wins over a stop, while a cut error body gives way to one.
    if (t.tooLarge) return Fail(Problem::TooLarge);
    if (t.errorCut && !cancel.stop_requested()) return t.head;
    if (t.stopped || cancel.stop_requested()) return Fail(Problem::Cancelled);
    if (result == CURLE_OPERATION_TIMEDOUT) return Fail(Problem::TimedOut);
    if (result != CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      // A delivered head or a status proves that the server answered, so the failure is a broken
      // connection and not an unreachable service.
      const Problem p = t.headSent || status > 0 ? Problem::Broken : Problem::Unreachable;
      return Fail(p, reason(result, detail));
    }
    // An answer without a body still shows its status.
    if (!t.sendHead()) return Fail(Problem::Cancelled);
    return t.head;
  }

 private:
  std::string caBundle_;
  std::optional<std::string> noProxy_;
};

}  // namespace

std::shared_ptr<StreamTransport> NewCurlStreamTransport(const tether::Context& ctx) {
  return std::make_shared<CurlStreamTransport>(ctx.settings.caBundle, ctx.noProxy);
}

}  // namespace pacedeck::analysis
