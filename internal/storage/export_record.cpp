/*
 * Remembers which path each activity was exported to, keyed by format and activity id.
 * OpenExportRecord tries the database in the data directory first and falls back to a JSON file,
 * and the caller sees only the ExportRecord interface. The file version loads everything when
 * opened, answers Find from memory and writes the whole document again on each Add. The database
 * version keeps no copy and runs a statement per call.
 */
#include "internal/storage/export_record.h"

#include <unistd.h>

#include <cerrno>

#include "internal/fsys/fsys.h"
#include "internal/storage/database.h"
#include "tether/utils/file_io.h"
#include "tether/utils/json.h"

namespace pacedeck::storage {

using tether::Fail;

tether::Result<FileExportRecord> FileExportRecord::Open(std::string path) {
  FileExportRecord r(path);
  auto data = fsys::ReadFile(path);
  // Only a file confirmed missing counts as an empty record. One that exists but cannot be read is
  // an error, since the next Add would otherwise replace it with almost nothing.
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
      // Entries that are not strings are skipped, so Find reports them as never exported and the
      // next Add writes the file without them.
      if (e->is_string()) r.entries_[f.key()][e.key()] = e->get<std::string>();
    }
  }
  return r;
}

// An empty path is an answer of its own: with {"fit":{"12":""}}, id 12 gives an empty string and
// id 13 gives nothing.
std::optional<std::string> FileExportRecord::Find(std::string_view format,
                                                  std::string_view id) const {
  auto f = entries_.find(format);
  if (f == entries_.end()) return std::nullopt;
  auto e = f->second.find(id);
  if (e == f->second.end()) return std::nullopt;
  return e->second;
}

// Changes the map first, writes it all out, and puts the old state back when the write fails, so
// memory never claims an export the file does not hold.
tether::Status FileExportRecord::Add(std::string_view format, std::string_view id,
                                     std::string_view path) {
  auto& ids = entries_[std::string(format)];
  // Optional, not an empty string, because an empty path is a valid earlier value and must be
  // restored as such.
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
      // The entry was put in above, so find cannot give end() here.
      ids.erase(ids.find(id));
    }
    return Fail(st.error());
  }
  return {};
}

namespace {

class DatabaseExportRecord final : public ExportRecord {
 public:
  explicit DatabaseExportRecord(Database db) : db_(std::move(db)) {}

  std::optional<std::string> Find(std::string_view format, std::string_view id) const override {
    auto st = db_.Prepared("SELECT path FROM exports WHERE format = ?1 AND activity_id = ?2");
    if (!st) return std::nullopt;
    (*st)->Bind(1, format).Bind(2, id);
    auto row = (*st)->Step();
    std::optional<std::string> out;
    // Copied into a string before the Reset, because SQLite's column text does not outlive it.
    if (row && *row) out = std::string((*st)->Text(0));
    (*st)->Reset();
    return out;
  }
  tether::Status Add(std::string_view format, std::string_view id, std::string_view path) override {
    auto st = db_.Prepared(
        "INSERT INTO exports (format, activity_id, path) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (format, activity_id) DO UPDATE SET path = excluded.path");
    if (!st) return Fail(st.error());
    return (*st)->Bind(1, format).Bind(2, id).Bind(3, path).Run();
  }

 private:
  // Mutable because Find is const in the interface but has to prepare and step statements on the
  // connection.
  mutable Database db_;
};

}  // namespace

tether::Result<std::unique_ptr<ExportRecord>> OpenExportRecord(const std::string& dataDir) {
  // Any failure to open the database leads on to the JSON file, and its reason is dropped; the
  // caller gets an error only when the file cannot be opened either.
  if (auto db = Database::Open(dataDir, Database::Options{}))
    return std::unique_ptr<ExportRecord>(std::make_unique<DatabaseExportRecord>(std::move(*db)));
  auto file = FileExportRecord::Open(fsys::Join(dataDir, kExportRecordFileName));
  if (!file) return Fail(file.error());
  return std::unique_ptr<ExportRecord>(std::make_unique<FileExportRecord>(std::move(*file)));
}

}  // namespace pacedeck::storage
