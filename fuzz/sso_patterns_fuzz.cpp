// The three SSO page extractors on arbitrary pages: each capture is a non-empty piece of the
// page, the title stays on one line and the ticket and CSRF token hold no closing quote.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tether/sso/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether::sso;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  auto inPage = [&](const std::string& capture) {
    return capture.empty() || html.find(capture) != std::string_view::npos;
  };
  const std::string csrf = extractCSRFToken(html);
  const std::string title = extractTitle(html);
  const std::string ticket = extractTicket(html);
  if (!inPage(csrf) || !inPage(title) || !inPage(ticket)) std::abort();
  if (title.find('\n') != std::string::npos) std::abort();
  if (ticket.find('"') != std::string::npos) std::abort();
  // The shortest match ends at the first quote after its first character.
  if (csrf.size() > 1 && csrf.find('"', 1) != std::string::npos) std::abort();
  return 0;
}
