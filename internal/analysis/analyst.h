#pragma once
// Asking the AI service about one activity and keeping the answer: the request built from the
// stored activities, the answer streamed through the parser, one log line per request, the
// complete text stored.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/activity/activity.h"
#include "internal/analysis/failure.h"
#include "internal/analysis/store.h"
#include "internal/analysis/transport.h"
#include "internal/garmin/logger.h"

namespace pacedeck::analysis {

struct Settings {
  std::string APIKey;
  std::string Model;
  std::string BaseURL = kDefaultBaseURL;
  std::chrono::milliseconds Timeout = kTimeout;
  size_t MaxBytes = kMaxAnswerBytes;
  // Where the key is set, for the message when there is none.
  std::string SettingsFile = {};
};

// Every stored activity, for the prompt's context.
using ActivitySource = std::function<tether::Result<std::vector<models::Activity>>()>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

class Analyst {
 public:
  // `logger` may be null; it must otherwise outlive the analyst. `clock` defaults to the
  // steady clock.
  Analyst(Settings settings, std::shared_ptr<StreamTransport> transport, AnalysisStore store,
          ActivitySource activities, garmin::Logger* logger, SteadyClock clock = {});

  const std::string& Model() const { return settings_.Model; }
  const AnalysisStore& store() const { return store_; }

  // The stored analysis of `activity`, if any.
  Result<std::optional<std::string>> Stored(const models::Activity& activity) const;

  // Asks for a fresh analysis; `onText` gets each new piece of text as it arrives (on the
  // calling thread). The complete text is stored before it is returned. A stop of `cancel`
  // from another thread ends the request at once with a Cancelled failure, storing nothing.
  Result<std::string> Ask(const models::Activity& activity,
                          const std::function<void(std::string_view)>& onText,
                          std::stop_token cancel) const;

  // The request Ask sends, for tests: URL, headers and body.
  Result<StreamRequest> Request(const models::Activity& activity) const;

 private:
  // The key never leaves in a text: a service may quote it back in an error message.
  std::string redact(std::string text) const;

  Settings settings_;
  std::shared_ptr<StreamTransport> transport_;
  AnalysisStore store_;
  ActivitySource activities_;
  garmin::NoopLogger noop_;
  garmin::Logger* logger_;
  SteadyClock clock_;
};

// "<base>/chat/completions" with any trailing slashes of the base dropped.
std::string CompletionsURL(const std::string& baseURL);

}  // namespace pacedeck::analysis
