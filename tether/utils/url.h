#pragma once
// URL parsing for request signing and for reading query strings back.

#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::utils {

struct URL {
  std::string Scheme;    // lower case
  std::string Host;      // as written, with ":port" when a port is written
  std::string Path;      // decoded; "/" when the URL has none
  std::string RawQuery;  // as written, without "?"; empty when there is none
  bool HasQuery = false;

  // scheme "://" host path: the URL an OAuth1 signature covers.
  std::string BaseURL() const { return Scheme + "://" + Host + Path; }
};

// Parses an absolute URL. The error text does not repeat the URL, since query strings here
// carry service tickets.
Result<URL> ParseURL(std::string_view raw);

}  // namespace tether::utils
