#include "testing/fake_connect/zip_builder.h"

#include <zlib.h>

namespace fake_connect {
namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string deflateRaw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    const std::string body = e.deflate ? deflateRaw(e.data) : e.data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const uint32_t size = e.claimedSize.value_or(static_cast<uint32_t>(e.data.size()));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    auto common = [&](std::string& h) {
      put16(h, 20);                        // version needed
      put16(h, 0);                         // flags
      put16(h, e.deflate ? 8 : 0);         // method
      put16(h, 0);                         // time
      put16(h, (46 << 9) | (1 << 5) | 1);  // date: 2026-01-01
      put32(h, crc);
      put32(h, static_cast<uint32_t>(body.size()));
      put32(h, size);
      put16(h, static_cast<uint32_t>(e.name.size()));
      put16(h, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += e.name;
    out += body;
    put32(central, 0x02014b50);
    put16(central, 20);  // made by
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  const uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

std::string SampleFitFile(int64_t activityID) {
  std::string records;
  // A file-id definition and message, then a few record messages, enough to look the part.
  for (int i = 0; i < 64; ++i) {
    records.push_back(static_cast<char>(i == 0 ? 0x40 : 0x00));
    for (int b = 0; b < 15; ++b)
      records.push_back(static_cast<char>((activityID >> (b % 8)) + i * 7 + b));
  }
  std::string out;
  out.push_back(14);    // header size
  out.push_back(0x20);  // protocol 2.0
  put16(out, 2132);     // profile version
  put32(out, static_cast<uint32_t>(records.size()));
  out += ".FIT";
  put16(out, 0);  // header CRC (optional)
  out += records;
  put16(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()),
                                         static_cast<uInt>(out.size())) &
                                   0xffff));
  return out;
}

}  // namespace fake_connect
