#include "tether/sso/ticket.h"

#include <cctype>

namespace tether::sso {
namespace {

// Far above any ticket the service issues; a longer run is not one.
constexpr size_t kMaxTicket = 512;

bool TicketChar(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
}

}  // namespace

Result<std::string> TicketFrom(std::string_view text) {
  size_t start = std::string_view::npos;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (text.starts_with("ST-")) {
    start = 0;
  } else if (size_t at = text.find("ticket=ST-"); at != std::string_view::npos) {
    start = at + 7;
  }
  if (start == std::string_view::npos) {
    return Fail(
        "no ticket found: give the ticket (ST-...) or the address that holds ticket=ST-...");
  }
  size_t end = start;
  while (end < text.size() && TicketChar(text[end])) ++end;
  if (end - start <= 3) return Fail("no ticket found: the ticket after ST- is empty");
  if (end - start > kMaxTicket) return Fail("no ticket found: the ticket is too long");
  return std::string(text.substr(start, end - start));
}

}  // namespace tether::sso
