#pragma once
// The three patterns the sign-in flow reads the SSO pages with. Matching runs in time linear
// in the page size, whatever the page holds.

#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tether::sso {

// Compiled once, on first use, and shared read-only afterwards.
const re2::RE2& csrfRegex();    // name="_csrf"\s+value="(.+?)"
const re2::RE2& titleRegex();   // <title>(.+?)</title>
const re2::RE2& ticketRegex();  // embed\?ticket=([^"]+)"

// The first capture of the first match, or the empty text.
std::string extractCSRFToken(std::string_view html);
std::string extractTitle(std::string_view html);
std::string extractTicket(std::string_view html);

// The second-factor page: its form posts to the code check or holds the code field. (Its title
// alone says nothing: other pages of the service carry the same one.)
bool isMFAPage(std::string_view html);
// A page that still holds the e-mail and password form: the sign-in page again.
bool holdsCredentialsForm(std::string_view html);

}  // namespace tether::sso
