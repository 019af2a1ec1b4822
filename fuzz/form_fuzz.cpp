// Form decoding and the token service's OAuth1 answer on arbitrary bytes: what the encoder
// writes decodes back to the same text and the same pairs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tether/oauth/oauth1_answer.h"
#include "tether/utils/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tether;
  std::string_view s(reinterpret_cast<const char*>(data), size);

  auto back = utils::FormUnescape(utils::FormEscape(s));
  if (!back || *back != s) std::abort();

  if (auto values = utils::ParseForm(s)) {
    auto again = utils::ParseForm(utils::FormEncode(*values));
    if (!again || *again != *values) std::abort();
  }

  if (auto answer = oauth::ReadOAuth1Answer(s)) {
    if (answer->OAuthToken.empty() || answer->OAuthTokenSecret.empty()) std::abort();
  }
  return 0;
}
