/*
 * Turns the bytes of a chat answer into pieces of text. The first non-blank byte decides the form:
 * "{" means one JSON body, held until Finish, and anything else means events. For events, Feed
 * cuts lines, line() gathers their data values, dispatch() releases them at a blank line and
 * event() reads the JSON; the text travels back through the return values. Call Feed with the
 * bytes in order and Finish once at the end, which flushes what is held. Unfinished input, usage
 * and end flags persist between calls, so each answer needs its own parser.
 */
#include "internal/analysis/stream_parser.h"

#include <nlohmann/json.hpp>

#include "internal/analysis/text.h"

namespace pacedeck::analysis {
namespace {

using nlohmann::json;

constexpr size_t kMaxDetail = 200;

// Only integers are taken; a missing or null count leaves the value from an earlier event in
// place.
void readUsage(const json& j, Usage& u) {
  const auto it = j.find("usage");
  if (it == j.end() || !it->is_object()) return;
  auto number = [&](const char* key, std::optional<int64_t>& out) {
    const auto v = it->find(key);
    if (v != it->end() && v->is_number_integer()) out = v->get<int64_t>();
  };
  number("prompt_tokens", u.PromptTokens);
  number("completion_tokens", u.CompletionTokens);
  number("total_tokens", u.TotalTokens);
}

// The failure an "error" member stands for: {"error": {"code": 402, "message": "..."}} or a
// bare message.
Failure errorOf(const json& e) {
  // Stays 0 when the code is missing or not an integer, as in "code": "402".
  int code = 0;
  std::string message;
  if (e.is_object()) {
    const auto c = e.find("code");
    if (c != e.end() && c->is_number_integer()) code = c->get<int>();
    const auto m = e.find("message");
    if (m != e.end() && m->is_string()) message = m->get<std::string>();
  } else if (e.is_string()) {
    message = e.get<std::string>();
  }
  Failure f = FromStatus(code, Shorten(CleanText(message), kMaxDetail));
  // The service did answer, so an error without a code, or with one that maps to a timeout, is
  // reported as Refused; the detail is kept.
  if (f.problem == Problem::TimedOut || code == 0) f.problem = Problem::Refused;
  return f;
}

// choices[0].finish_reason is set ("stop", "length", ...).
bool finishedIn(const json& j) {
  const auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty()) return false;
  const json& first = (*choices)[0];
  if (!first.is_object()) return false;
  const auto r = first.find("finish_reason");
  return r != first.end() && r->is_string() && !r->get<std::string>().empty();
}

// choices[0].<member>.content when it is a text.
std::string contentOf(const json& j, const char* member) {
  const auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty()) return {};
  const json& first = (*choices)[0];
  if (!first.is_object()) return {};
  const auto m = first.find(member);
  if (m == first.end() || !m->is_object()) return {};
  const auto c = m->find("content");
  if (c == m->end() || !c->is_string()) return {};
  return c->get<std::string>();
}

Result<json> parse(std::string_view data) {
  // Raw invalid UTF-8 would fail the whole event; its bytes become U+FFFD instead.
  json j = json::parse(CleanText(data), nullptr, false);
  // With exceptions off, malformed JSON arrives as a discarded value. Valid arrays and plain
  // values are refused too, because callers look up members by name.
  if (j.is_discarded() || !j.is_object()) {
    return Fail(Problem::Unreadable, "an event is not a JSON object");
  }
  return j;
}

}  // namespace

// A body that is not a JSON object, such as an HTML error page, gives an empty text. A non-null
// "error" takes precedence over a top-level "message".
std::string ServiceMessage(std::string_view body) {
  json j = json::parse(CleanText(body), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  if (const auto e = j.find("error"); e != j.end() && !e->is_null()) return errorOf(*e).detail;
  if (const auto m = j.find("message"); m != j.end() && m->is_string()) {
    return Shorten(CleanText(m->get<std::string>()), kMaxDetail);
  }
  return {};
}

Result<std::string> StreamParser::Feed(std::string_view bytes) {
  if (form_ == Form::Unknown) {
    const size_t first = bytes.find_first_not_of(" \t\r\n");
    // Only blanks so far: they are dropped and the form stays open until a later call.
    if (first == std::string_view::npos) return std::string();
    form_ = bytes[first] == '{' ? Form::Body : Form::Events;
  }
  if (form_ == Form::Body) {
    pending_.append(bytes);
    return std::string();
  }
  std::string out;
  // Text is cleaned only once its line is whole, so a UTF-8 character split between two calls is
  // joined first. For example, "data: {" waits in pending_ until a later call brings the rest and
  // its line feed.
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      break;
    }
    std::string l = std::move(pending_);
    pending_.clear();
    l.append(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
    auto text = line(l);
    // A failure ends the call at once: text gathered in `out` during this call is not returned and
    // the remaining bytes are not read.
    if (!text) return text;
    out += *text;
  }
  return out;
}

Result<std::string> StreamParser::Finish() {
  if (form_ == Form::Body) {
    auto j = parse(pending_);
    pending_.clear();
    if (!j) return Fail(j.error());
    if (const auto e = j->find("error"); e != j->end() && !e->is_null()) return Fail(errorOf(*e));
    readUsage(*j, usage_);
    // A whole body counts as complete even without a finish reason.
    done_ = true;
    return CleanText(contentOf(*j, "message"));
  }
  std::string out;
  // The last line may lack its line feed. It is handled first, so that the dispatch below also
  // releases the data it adds.
  if (!pending_.empty()) {
    std::string l = std::move(pending_);
    pending_.clear();
    auto text = line(l);
    if (!text) return text;
    out += *text;
  }
  auto text = dispatch();
  if (!text) return text;
  return out + *text;
}

Result<std::string> StreamParser::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.empty()) return dispatch();
  if (l.front() == ':') return std::string();  // a keep-alive comment
  const size_t colon = l.find(':');
  // Without a colon, substr takes the whole line as the field name, so a bare "data" is a data
  // line with an empty value.
  const std::string_view field = l.substr(0, colon);
  if (field != "data") return std::string();  // event, id, retry: nothing to use here
  std::string_view value =
      colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // Data lines of one event are joined by line feeds. The flag, not data_.empty(), tells whether
  // one came before, since an empty data line counts as well.
  if (haveData_) data_ += '\n';
  data_.append(value);
  haveData_ = true;
  return std::string();
}

Result<std::string> StreamParser::dispatch() {
  if (!haveData_) return std::string();
  const std::string data = std::move(data_);
  // The state is reset before the event is read, so a failure leaves no old data to be joined to
  // the next event.
  data_.clear();
  haveData_ = false;
  if (done_) return std::string();  // nothing counts after the end
  // Some services leave out the blank line between events: each data line is then one event.
  if (data.find('\n') != std::string::npos && !json::accept(data)) {
    // One object spread over several data lines is still valid JSON and is not split. Two objects,
    // or an object followed by "[DONE]", are not valid together and are read line by line.
    std::string out;
    size_t start = 0;
    // The last piece sets `start` to size + 1, which ends the loop; a trailing line feed only adds
    // an empty piece, which event() ignores.
    while (start <= data.size()) {
      size_t nl = data.find('\n', start);
      if (nl == std::string::npos) nl = data.size();
      auto text = event(std::string_view(data).substr(start, nl - start));
      if (!text) return text;
      out += *text;
      start = nl + 1;
    }
    return out;
  }
  return event(data);
}

Result<std::string> StreamParser::event(std::string_view data) {
  // Needed besides the check in dispatch(), because "[DONE]" can be followed by more lines of the
  // same split block.
  if (done_) return std::string();
  const size_t b = data.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string();
  data.remove_prefix(b);
  if (data.substr(0, 6) == "[DONE]") {
    done_ = true;
    return std::string();
  }
  auto j = parse(data);
  if (!j) return Fail(j.error());
  // Checked before the content, so text in the same event as an error is not returned.
  if (const auto e = j->find("error"); e != j->end() && !e->is_null()) return Fail(errorOf(*e));
  readUsage(*j, usage_);
  // Once set it stays set, but unlike done_ it does not stop reading: a later event may still
  // bring the usage counts.
  finished_ = finished_ || finishedIn(*j);
  return CleanText(contentOf(*j, "delta"));
}

}  // namespace pacedeck::analysis
