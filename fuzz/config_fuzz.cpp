// The "config.yaml" loader on arbitrary files, written into a scratch home and working
// directory. Loading must end in a result or an error: no exception, no hang on aliases.
//
// The loader creates the storage directory it reads, so an input that could name one outside
// the scratch directory is left out.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "testing/support/files.h"

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A storage path outside the scratch directory needs a "storagepath" key (written as such, or
// spelled with escapes) and a value with "/" or ".." (written, spelled with escapes, or joined
// by an escaped line break).
bool mayLeaveScratch(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool escapes = has(text, "\\");
  if (!escapes && !has(lower, "storagepath")) return false;
  if (has(text, "/") || has(text, "..")) return true;
  return escapes && (has(text, ".") || has(lower, "x2") || has(lower, "u00"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pacedeck;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (mayLeaveScratch(text)) return 0;

  testsupport::TempDir dir;
  const std::string home = dir / "home";
  const std::string work = dir / "work";
  dir.Write("work/config.yaml", text);
  const config::Environment env{.HomeDir = [&] { return home; },
                                .WorkingDir = [&] { return work; }};
  auto c = config::Load(env);
  if (!c) return 0;
  if (!config::validateConfig(*c)) std::abort();
  std::string storage = c->StoragePath;
  if (!storage.empty() && storage[0] != '/') storage = work + "/" + storage;
  struct stat st {};
  if (::stat(storage.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) std::abort();
  return 0;
}
