#include "internal/storage/export_record.h"

#include <unistd.h>

#include <cerrno>

#include "internal/fsys/fsys.h"
#include "tether/utils/file_io.h"
#include "tether/utils/json.h"

namespace pacedeck::storage {

using tether::Fail;

tether::Result<FileExportRecord> FileExportRecord::Open(std::string path) {
  FileExportRecord r(path);
  auto data = fsys::ReadFile(path);
  if (!data) {
    // A first run has no record yet.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return r;
    return Fail(data.error());
  }
  auto doc = tether::json::Parse(*data);
  if (!doc || !doc->is_object())
    return Fail("read " + path + ": not an export record (remove it to export everything again)");
  auto exported = doc->find("exported");
  if (exported == doc->end() || !exported->is_object()) return r;
  for (auto f = exported->begin(); f != exported->end(); ++f) {
    if (!f->is_object()) continue;
    for (auto e = f->begin(); e != f->end(); ++e) {
      if (e->is_string()) r.entries_[f.key()][e.key()] = e->get<std::string>();
    }
  }
  return r;
}

std::optional<std::string> FileExportRecord::Find(std::string_view format,
                                                  std::string_view id) const {
  auto f = entries_.find(format);
  if (f == entries_.end()) return std::nullopt;
  auto e = f->second.find(id);
  if (e == f->second.end()) return std::nullopt;
  return e->second;
}

tether::Status FileExportRecord::Add(std::string_view format, std::string_view id,
                                     std::string_view path) {
  auto& ids = entries_[std::string(format)];
  std::optional<std::string> before;
  if (auto it = ids.find(id); it != ids.end()) before = it->second;
  ids[std::string(id)] = std::string(path);
  tether::json::Value exported = tether::json::Value::object();
  for (const auto& [fmtName, byID] : entries_) {
    tether::json::Value m = tether::json::Value::object();
    for (const auto& [k, v] : byID) m[k] = v;
    exported[fmtName] = std::move(m);
  }
  const tether::json::Value doc = {{"version", 1}, {"exported", std::move(exported)}};
  auto st = tether::fileio::WriteFileAtomically(path_, tether::json::Marshal(doc), 0600);
  if (!st) {
    if (before) {
      ids[std::string(id)] = *before;
    } else {
      ids.erase(ids.find(id));
    }
    return Fail(st.error());
  }
  return {};
}

}  // namespace pacedeck::storage
