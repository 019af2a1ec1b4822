/*
 * Turns failures into a kind, a log word and the sentence a user reads. FromStatus sorts an HTTP
 * status and the service's message into a Problem and keeps the details; Failure::Text later
 * builds the sentence from that Problem and adds the detail, status or retry hint where the kind
 * calls for it. Both switches over Problem list every kind, so a new one needs an entry in
 * ProblemName and in Text.
 */
#include "internal/analysis/failure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "internal/analysis/limits.h"

namespace pacedeck::analysis {
namespace {

// Ignores case. The lambda takes an unsigned char because tolower is undefined for most negative
// values, which bytes of UTF-8 text can be as plain char.
bool mentionsModel(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("model") != std::string::npos;
}

// An empty detail leaves out the brackets too, so the sentence does not end in "()".
std::string withDetail(std::string_view sentence, const std::string& detail) {
  if (detail.empty()) return std::string(sentence);
  return fmt::format("{} ({})", sentence, detail);
}

// A Retry-After that is a number of seconds reads as such; a date is shown as sent.
std::string retryText(const std::string& retryAfter) {
  // Tested first because all_of holds for an empty string, which would otherwise read as a number
  // of seconds. The digits stay text, so a huge number cannot overflow.
  if (retryAfter.empty()) return "try again later";
  const bool seconds = std::all_of(retryAfter.begin(), retryAfter.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; });
  if (seconds) return fmt::format("try again in {} s", retryAfter);
  return fmt::format("try again after {}", retryAfter);
}

}  // namespace

const char* ProblemName(Problem p) {
  switch (p) {
    case Problem::KeyRefused:
      return "key-refused";
    case Problem::NoCredits:
      return "no-credits";
    case Problem::RateLimited:
      return "rate-limited";
    case Problem::ModelNotFound:
      return "model-not-found";
    case Problem::TimedOut:
      return "timed-out";
    case Problem::Empty:
      return "empty";
    case Problem::TooLarge:
      return "too-large";
    case Problem::Refused:
      return "refused";
    case Problem::Unreadable:
      return "unreadable";
    case Problem::Broken:
      return "broken";
    case Problem::Unreachable:
      return "unreachable";
    case Problem::Cancelled:
      return "cancelled";
    case Problem::Storage:
      return "storage";
    case Problem::NoKey:
      return "no-key";
    case Problem::CutShort:
      return "cut-short";
  }
  // Reached only by a value outside the enumerators; having no default lets a compiler warn about
  // a missing case.
  return "unknown";
}

Failure FromStatus(int status, std::string message, std::string retryAfter) {
  Failure f;
  f.status = status;
  f.detail = std::move(message);
  switch (status) {
    case 401:
      f.problem = Problem::KeyRefused;
      break;
    case 402:
      f.problem = Problem::NoCredits;
      break;
    case 429:
      f.problem = Problem::RateLimited;
      // Kept for this status alone; Text uses it for no other problem.
      f.retryAfter = std::move(retryAfter);
      break;
    case 400:
    case 404:
      // Reads f.detail because message has been moved from. A 404 saying "No such Model" becomes
      // ModelNotFound, one saying "Not found" becomes Refused.
      f.problem = mentionsModel(f.detail) ? Problem::ModelNotFound : Problem::Refused;
      break;
    case 408:
    case 504:
      // A timeout reported by the service or a gateway is told to the user like one measured on
      // this side.
      f.problem = Problem::TimedOut;
      break;
    default:
      f.problem = Problem::Refused;
      break;
  }
  return f;
}

std::string Failure::Text(const std::string& model) const {
  switch (problem) {
    case Problem::KeyRefused:
      return "The AI service refused the API key: check openrouter.apikey in config.yaml.";
    case Problem::NoCredits:
      return "The AI service account has no credits left: add credits, then try again.";
    case Problem::RateLimited:
      return fmt::format("The AI service is rate limiting requests: {}.", retryText(retryAfter));
    case Problem::ModelNotFound:
      return fmt::format(
          "The AI service does not know the model \"{}\": check openrouter.model in config.yaml.",
          model);
    case Problem::TimedOut:
      // The figure comes from kTimeout, 120000 / 1000 = 120, so the sentence follows when that
      // limit changes.
      return fmt::format("The AI service did not answer within {} s: try again later.",
                         kTimeout.count() / 1000);
    case Problem::Empty:
      return "The AI service returned nothing: try again, or another model (openrouter.model).";
    case Problem::TooLarge:
      return "The AI service's answer is too large and was dropped: try again, or another model "
             "(openrouter.model).";
    case Problem::Refused:
      // Status 0 means that no HTTP status or code came with the error. Status 500 with the detail
      // "overloaded" gives "The AI service answered with an error 500 (overloaded): try again
      // later."
      return withDetail(status != 0
                            ? fmt::format("The AI service answered with an error {}", status)
                            : std::string("The AI service reported an error"),
                        detail) +
             ": try again later.";
    case Problem::Unreadable:
      return withDetail("The AI service's answer cannot be read", detail) +
             ": check openrouter.baseurl in config.yaml.";
    case Problem::Broken:
      return withDetail("The connection to the AI service broke off before the answer was complete",
                        detail) +
             ": try again.";
    case Problem::Unreachable:
      return withDetail("Cannot reach the AI service", detail) +
             ": check openrouter.baseurl in config.yaml and the network.";
    case Problem::Cancelled:
      return "The analysis was cancelled.";
    case Problem::Storage:
      return withDetail("The analysis file cannot be used", detail) +
             ": check the analyses folder in the storage directory.";
    case Problem::NoKey:
      return fmt::format("No AI key is set: set openrouter.apikey in {} to use the analysis.",
                         detail.empty() ? std::string("config.yaml") : detail);
    case Problem::CutShort:
      return "The AI service's answer stopped before its end and was not stored: try again.";
  }
  return "The analysis failed.";
}

}  // namespace pacedeck::analysis
