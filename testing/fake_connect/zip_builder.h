#pragma once
// ZIP archives as the service's download answers them, and the damaged ones a hostile answer
// could be: entries stored or deflated, with sizes that may lie.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake_connect {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  // The uncompressed size the headers claim instead of the real one.
  std::optional<uint32_t> claimedSize;
};

std::string BuildZip(const std::vector<ZipEntry>& entries);

// A small binary shaped like a FIT activity file: its 14-byte header, records, a CRC.
std::string SampleFitFile(int64_t activityID);

}  // namespace fake_connect
