/*
 * Sends one activity to the AI service as a chat request and turns the streamed reply into stored
 * text. Ask builds the request through Request, then the transport calls back into its sink: the
 * head sets the status, and the status decides whether body bytes go to the parser or are kept as
 * an error message. Parsed text passes through the StreamRedactor and on to both the caller and
 * the collected answer. Once the stream is over, one outcome is chosen and logged, and a good text
 * is saved before it is returned.
 */
#include "internal/analysis/analyst.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "internal/analysis/prompt.h"
#include "internal/analysis/stream_parser.h"
#include "internal/analysis/text.h"

namespace pacedeck::analysis {
namespace {

// Limits both what one piece may add to the error text and the size at which adding stops, so that
// text stays under 128 KiB.
constexpr size_t kMaxErrorBody = 64 << 10;

// The key taken out of a text that arrives in pieces: a piece is passed on up to where the key
// could still begin, so a key split across pieces is caught whole.
class StreamRedactor {
 public:
  explicit StreamRedactor(const std::string& key) : key_(key) {}

  // What of the text so far can be passed on now, the key replaced.
  std::string Feed(std::string_view piece) {
    pending_.append(piece);
    // An empty key would be found at position 0 of whatever is pending, so the loop below would
    // never end, and key_.size() - 1 would wrap around.
    if (key_.empty()) return std::exchange(pending_, {});
    std::string out;
    for (size_t at = pending_.find(key_); at != std::string::npos; at = pending_.find(key_)) {
      out.append(pending_, 0, at).append("***");
      pending_.erase(0, at + key_.size());
    }
    // Held back: the longest end of the text that begins the key.
    size_t keep = std::min(pending_.size(), key_.size() - 1);
    while (keep > 0 && pending_.compare(pending_.size() - keep, keep, key_, 0, keep) != 0) --keep;
    // With the key "abcd", the piece "x ab" passes on "x " and holds "ab". If "cd!" follows, the
    // key is complete and "***!" comes out; if "c!" follows, it was no key and "abc!" comes out.
    out.append(pending_, 0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    return out;
  }
  // The rest, once the text is complete: it cannot hold the key.
  std::string Finish() { return std::exchange(pending_, {}); }

 private:
  // A reference, so the key must outlive the redactor; Ask passes the one in its own settings.
  const std::string& key_;
  std::string pending_;
};

}  // namespace

std::string CompletionsURL(const std::string& baseURL) {
  std::string base = baseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + kCompletionsPath;
}

Analyst::Analyst(Settings settings, std::shared_ptr<StreamTransport> transport, AnalysisStore store,
                 ActivitySource activities, garmin::Logger* logger, SteadyClock clock)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      store_(std::move(store)),
      activities_(std::move(activities)),
      logger_(logger != nullptr ? logger : &noop_),
      clock_(clock ? std::move(clock) : SteadyClock(&std::chrono::steady_clock::now)) {}

Result<std::optional<std::string>> Analyst::Stored(const models::Activity& activity) const {
  return store_.Load(activity.ID);
}

std::string Analyst::redact(std::string text) const {
  const std::string& key = settings_.APIKey;
  if (key.empty()) return text;
  // The search goes on behind the three stars just written, so a key that itself consists of stars
  // cannot match its own replacement for ever.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
    text.replace(at, key.size(), "***");
  }
  return text;
}

Result<StreamRequest> Analyst::Request(const models::Activity& activity) const {
  std::vector<models::Activity> all;
  // Without a source the prompt is built with an empty list; a source that fails ends the request
  // as a Storage failure before anything is sent.
  if (activities_) {
    auto loaded = activities_();
    if (!loaded) {
      Failure f;
      f.problem = Problem::Storage;
      f.detail = loaded.error().Text();
      f.cause = loaded.error();
      return Fail(std::move(f));
    }
    all = std::move(*loaded);
  }
  StreamRequest req;
  req.url = CompletionsURL(settings_.BaseURL);
  req.headers = {
      {"Authorization", "Bearer " + settings_.APIKey},
      {"Content-Type", "application/json"},
      {"Accept", "text/event-stream"},
      {"X-Title", kTitle},
  };
  req.body = RequestBody(settings_.Model, BuildPrompt(activity, all));
  req.timeout = settings_.Timeout;
  req.maxBytes = settings_.MaxBytes;
  return req;
}

Result<std::string> Analyst::Ask(const models::Activity& activity,
                                 const std::function<void(std::string_view)>& onText,
                                 std::stop_token cancel) const {
  const auto started = clock_();
  if (settings_.APIKey.empty()) return Fail(Problem::NoKey, settings_.SettingsFile);
  auto req = Request(activity);
  if (!req) return Fail(req.error());

  StreamParser parser;
  std::string text;
  std::string errorBody;
  std::optional<Failure> failed;
  int status = 0;
  // A service may echo the key in its text too: what is shown and stored never holds it.
  StreamRedactor redactor(settings_.APIKey);
  size_t received = 0;
  // The single way out for text: what onText has been given, joined together, is always equal to
  // `text`.
  auto pass = [&](const std::string& shown) {
    if (shown.empty()) return;
    text += shown;
    if (onText) onText(shown);
  };
  auto take = [&](Result<std::string> piece) {
    if (!piece) {
      failed = piece.error();
      return false;
    }
    if (!piece->empty()) {
      // Counted before redaction, on the parser's text. A piece that would cross the cap is
      // dropped whole, and false tells the transport to stop.
      if (received + piece->size() > kMaxTextBytes) {
        failed = FailureOf(Problem::TooLarge);
        return false;
      }
      received += piece->size();
      pass(redactor.Feed(*piece));
    }
    return true;
  };
  StreamSink sink;
  sink.head = [&](const StreamHead& head) {
    status = head.status;
    return true;
  };
  sink.body = [&](std::string_view bytes) {
    // Relies on the head having come first. An error body is read on to its end, even past what is
    // kept, so that the status and not a broken stream decides the failure.
    if (status != 200) {
      if (errorBody.size() < kMaxErrorBody) errorBody.append(bytes.substr(0, kMaxErrorBody));
      return true;
    }
    return take(parser.Feed(bytes));
  };
  auto head = transport_->Post(*req, sink, cancel);

  Result<std::string> result;
  // A failure found inside the sink goes first: stopping the stream may make Post fail as well,
  // and its error would hide the real reason.
  if (failed) {
    result = Fail(*failed);
  } else if (!head) {
    result = Fail(head.error());
  } else if (head->status != 200) {
    const std::string* retry = tether::client::FindHeader(head->headers, "Retry-After");
    result = Fail(FromStatus(head->status, ServiceMessage(errorBody),
                             retry != nullptr ? Shorten(CleanText(*retry), 64) : std::string()));
  } else if (!take(parser.Finish())) {
    result = Fail(*failed);
  } else {
    // Only after the parser's last piece, which may still complete a key held back in part.
    pass(redactor.Finish());
    if (text.find_first_not_of(" \n") == std::string::npos) {
      result = Fail(Problem::Empty);
    } else if (!parser.Complete()) {
      // What came is shown, but a text that may stop mid-sentence is not kept as the analysis.
      result = Fail(Problem::CutShort);
    } else {
      result = text;
    }
  }
  // The service's message or the transport's error may quote the key, so each failure's detail is
  // cleaned here, whichever branch it came from.
  if (!result) result.error().detail = redact(std::move(result.error().detail));

  const auto seconds = std::chrono::duration<double>(clock_() - started).count();
  const Usage& u = parser.usage();
  // When Post fails, the status is the one the sink saw, or 0 if no head ever arrived.
  std::string line = fmt::format("AI analysis: model={} status={} seconds={:.1f}", settings_.Model,
                                 head ? head->status : status, seconds);
  if (u.PromptTokens) line += fmt::format(" prompt_tokens={}", *u.PromptTokens);
  if (u.CompletionTokens) line += fmt::format(" completion_tokens={}", *u.CompletionTokens);
  if (u.TotalTokens) line += fmt::format(" total_tokens={}", *u.TotalTokens);
  if (!result) line += fmt::format(" failed={}", ProblemName(result.error().problem));
  logger_->Write(result ? garmin::Level::Info : garmin::Level::Warn, redact(CleanText(line)));
  if (!result) return result;
  // The text has already been shown and the log line written by now, so a failed save turns the
  // result into a failure without changing either.
  if (auto saved = store_.Save(activity.ID, *result); !saved) return Fail(saved.error());
  return result;
}

}  // namespace pacedeck::analysis
