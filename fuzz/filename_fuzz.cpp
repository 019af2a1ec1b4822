// Activity file names from arbitrary activity names and IDs: sanitising never lengthens a name
// and leaves no slash, NUL or other control character, and the built name is one path component
// ("." and ".." never), fits the limit it is given and keeps a valid UTF-8 name valid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/storage/activities.h"
#include "internal/tui/display_width.h"

namespace {

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t r = pacedeck::tui::DecodeRune(s, i);
    if (r == 0xFFFD && s.substr(at, i - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool clean(std::string_view s) {
  for (char c : s) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck;
  fuzzing::Reader in(data, size);
  // Start times as stored activities can hold them: years 0 to 9999, offsets under a day.
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kSpan = 315569520000;   // 10,000 years of seconds
  const auto sec = in.Take<uint64_t>();
  const auto offset = in.Take<int32_t>() % 86400;
  // Limits pathconf can report that the store accepts.
  const size_t max = 33 + in.Take<uint8_t>() % 223;
  const auto parts = fuzzing::SplitParts(in.Rest(), 2);
  const auto date = tether::types::Time::FromUnix(
      kFirst + static_cast<int64_t>(sec % static_cast<uint64_t>(kSpan)), 0, offset);

  const std::string name = storage::sanitizeFilename(parts[0]);
  std::string suffix = storage::sanitizeFilename(parts[1]);
  if (name.size() > parts[0].size() || !clean(name) || !clean(suffix)) std::abort();
  suffix.insert(suffix.begin(), '-');

  for (std::string_view sfx : {std::string_view(), std::string_view(suffix)}) {
    const std::string file = storage::fileName(date, name, sfx, max);
    if (file.size() > max || !clean(file) || file == "." || file == "..") std::abort();
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".json") != 0) std::abort();
    if (validUTF8(name) && validUTF8(sfx) && !validUTF8(file)) std::abort();
  }
  return 0;
}
