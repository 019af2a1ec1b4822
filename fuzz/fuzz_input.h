#pragma once
// Small helpers the fuzz targets share to cut one input into the pieces a target feeds to
// several readers, and a stand-in for the network that answers from those pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// The pieces of `data` between separator lines "\n--\n"; always at least `min` pieces (the
// missing ones empty), so a short input still reaches every reader.
inline std::vector<std::string_view> SplitParts(std::string_view data, size_t min) {
  constexpr std::string_view kSep = "\n--\n";
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = data.find(kSep);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at));
    data.remove_prefix(at + kSep.size());
  }
  parts.push_back(data);
  while (parts.size() < min) parts.emplace_back();
  return parts;
}

// Reads fixed-size values off the front of the input; past its end every value is zero.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  template <class T>
  T Take() {
    T v{};
    const size_t k = sizeof(T) < n_ ? sizeof(T) : n_;
    if (k > 0) std::memcpy(&v, p_, k);
    p_ += k;
    n_ -= k;
    return v;
  }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(p_), n_}; }
  size_t Left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

inline bool Contains(std::string_view hay, std::string_view needle) {
  return !needle.empty() && hay.find(needle) != std::string_view::npos;
}

}  // namespace fuzzing
