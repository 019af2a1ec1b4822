#include "tether/sso/patterns.h"

#include <re2/re2.h>

namespace tether::sso {
namespace {

// Byte-wise matching: a page with invalid UTF-8 must not hide a field from ".".
RE2::Options patternOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

std::string firstCapture(const RE2& re, std::string_view html) {
  std::string capture;
  if (!RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), re, &capture)) return {};
  return capture;
}

}  // namespace

const RE2& csrfRegex() {
  static const RE2 re(R"re(name="_csrf"\s+value="(.+?)")re", patternOptions());
  return re;
}

const RE2& titleRegex() {
  static const RE2 re(R"re(<title>(.+?)</title>)re", patternOptions());
  return re;
}

const RE2& ticketRegex() {
  static const RE2 re(R"re(embed\?ticket=([^"]+)")re", patternOptions());
  return re;
}

std::string extractCSRFToken(std::string_view html) { return firstCapture(csrfRegex(), html); }
std::string extractTitle(std::string_view html) { return firstCapture(titleRegex(), html); }

bool isMFAPage(std::string_view html) {
  return html.find("/sso/verifyMFA/loginEnterMfaCode") != std::string_view::npos ||
         html.find("name=\"mfa-code\"") != std::string_view::npos;
}

bool holdsCredentialsForm(std::string_view html) {
  return html.find("name=\"password\"") != std::string_view::npos &&
         html.find("name=\"username\"") != std::string_view::npos;
}
std::string extractTicket(std::string_view html) { return firstCapture(ticketRegex(), html); }

}  // namespace tether::sso
