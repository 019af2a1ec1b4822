#pragma once
// Reads a chat-completions answer as it arrives: server-sent events ("data: {...}" lines whose
// choices[0].delta.content pieces make the text, ":" comment lines, "data: [DONE]" at the
// end), or one JSON body (choices[0].message.content) from a service that does not stream.
// An event or body with an "error" member is a failure whatever the HTTP status said.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/analysis/failure.h"

namespace pacedeck::analysis {

struct Usage {
  std::optional<int64_t> PromptTokens;
  std::optional<int64_t> CompletionTokens;
  std::optional<int64_t> TotalTokens;
};

class StreamParser {
 public:
  // Takes the next bytes of the body, split anywhere; returns the text they completed (cleaned
  // for the terminal, possibly empty).
  Result<std::string> Feed(std::string_view bytes);
  // The body ended: returns the text still held (a whole JSON body, a last event without its
  // blank line).
  Result<std::string> Finish();

  // The stream said "[DONE]".
  bool Done() const { return done_; }
  // The answer came to its end: "[DONE]", a finish reason, or a whole JSON body.
  bool Complete() const { return done_ || finished_; }
  const Usage& usage() const { return usage_; }

 private:
  enum class Form { Unknown, Events, Body };
  Result<std::string> line(std::string_view l);
  Result<std::string> dispatch();
  Result<std::string> event(std::string_view data);

  Form form_ = Form::Unknown;
  std::string pending_;  // an unfinished line, or the whole body
  std::string data_;     // the data lines of the current event
  bool haveData_ = false;
  bool done_ = false;
  bool finished_ = false;  // a choice gave its finish reason
  Usage usage_;
};

// The message of an error body ({"error": {"message": ...}}, or {"message": ...}), cleaned and
// shortened; empty when there is none.
std::string ServiceMessage(std::string_view body);

}  // namespace pacedeck::analysis
