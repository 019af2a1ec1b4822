/*
 * Fetches activity files from the service and writes them into a folder, one by one and at a set
 * pace. ExportAll leaves out what the record already covers and passes each remaining activity to
 * ExportActivity, which downloads the file and either unpacks it, for FIT, or writes it as
 * received. Data goes to a temporary file first and gets its final name only at the commit, after
 * the size checks. An outcome with an empty path means that there is no file to be had; it is
 * recorded like a success, so later runs do not ask again.
 */
#include "internal/garmin/export.h"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "internal/fsys/fsys.h"
#include "internal/storage/activities.h"
#include "tether/utils/file_io.h"

namespace pacedeck::garmin {

using tether::Fail;

// These names serve as request path part, file extension and key in the export record, so changing
// one also makes earlier exports of that format unknown to the record.
std::string_view FormatName(ExportFormat f) {
  switch (f) {
    case ExportFormat::FIT:
      return "fit";
    case ExportFormat::GPX:
      return "gpx";
    case ExportFormat::TCX:
      return "tcx";
  }
  return "fit";
}

// Compares against FormatName, so the two directions cannot drift apart. The match is exact and
// case-sensitive, and a new format has to be added to this list.
std::optional<ExportFormat> ParseExportFormat(std::string_view name) {
  for (ExportFormat f : {ExportFormat::FIT, ExportFormat::GPX, ExportFormat::TCX})
    if (FormatName(f) == name) return f;
  return std::nullopt;
}

std::string ExportPath(ExportFormat format, std::string_view id) {
  if (format == ExportFormat::FIT) return fmt::format("{}{}", kOriginalFilePath, id);
  return fmt::format("{}{}/activity/{}", kExportFilePath, FormatName(format), id);
}

std::string ExportFileName(const models::Activity& a, std::string_view ext) {
  // The store's own naming, with the ID as suffix and its ".json" exchanged for the extension.
  constexpr std::string_view kJSON = ".json";
  // Room for a final name of 255 bytes. For "gpx" the budget is 255 - 4 + 5 = 256: the five bytes
  // of ".json" come off and the four of ".gpx" go on.
  const size_t budget = 255 - (ext.size() + 1) + kJSON.size();
  std::string name = storage::sanitizeFilename(a.Name);
  // Control characters are legal in a name but wreck every listing that shows it.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '-';
  std::string out = storage::fileName(models::LocalStart(a), name, "-" + a.ID, budget);
  // Relies on the name from fileName ending in ".json"; with any other ending this would cut into
  // the name itself.
  out.resize(out.size() - kJSON.size());
  return out + "." + std::string(ext);
}

std::string NoFileMessage(ExportFormat f, std::string_view id, std::string_view reason) {
  std::string upper(FormatName(f));
  // Works only for the letters a to z, which is all that FormatName returns.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  return fmt::format("no {} file for activity {} ({})", upper, id, reason);
}

// The limit counts bytes, and each control character is replaced by one "?", so the result is no
// longer than max.
std::string PrintableText(std::string_view s, size_t max) {
  std::string out(s.substr(0, max));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

namespace {

std::string MiB(uint64_t bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

// A temporary file in `dir`, named so that no export's own name can clash with it.
tl::expected<tether::fileio::AtomicFile, tether::fileio::StepFailure> tempIn(
    const std::string& dir) {
  // Shared by all calls in the process. The process ID keeps two running exports apart, the
  // counter two files of the same one.
  static std::atomic<uint64_t> counter{0};
  return tether::fileio::AtomicFile::Create(
      [&dir] { return fsys::Join(dir, fmt::format(".export-{}-{}.part", ::getpid(), ++counter)); },
      0644, 16);
}

// The extension of an entry name, lower-cased, when it is a plain one; else empty.
std::string plainExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // A dot at the very start marks a hidden file, not an extension: ".fit" gives nothing, while
  // "a/123.FIT" gives "fit".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(base.substr(dot + 1));
  if (ext.empty() || ext.size() > 8) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only letters and digits pass, because the result becomes part of the file name written to
    // disk.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

// An entry name that would land outside a folder it were unpacked into.
bool climbsOut(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  // Backslashes and colons are refused anywhere in the name, since Windows reads them as path
  // separators and drive or stream marks.
  if (name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos)
    return true;
  size_t start = 0;
  // Looks at each part between slashes. Only a part that is exactly ".." counts, so "a/../b" is
  // refused and "a..b" is not. After the last part start moves past the size, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

struct ZipCloser {
  // Closes the archive without writing anything back, which suits one that is only read.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

tether::Error zipError(std::string_view what, zip_error_t* err) {
  return tether::Error::New(fmt::format("{}: {}", what, zip_error_strerror(err)));
}

tether::Status writeAll(tether::fileio::AtomicFile& file, std::string_view data) {
  if (auto w = file.Write(data); !w) return Fail(w.error().ToError());
  return {};
}

}  // namespace

// Expects an archive with exactly one entry. Of the entry's name only the extension is used; the
// folder and the rest of the name come from the caller. The checks run from cheap to costly, so
// nothing is written before the entry has been accepted.
tether::Result<Unpacked> UnpackOriginal(std::string_view zip, const std::string& dir,
                                        const std::string& baseName, uint64_t maxBytes) {
  const std::string what = "the original file's ZIP";
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. The data is not copied either, so zip has to stay
  // valid until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
  if (src == nullptr) {
    // The message is copied out before zip_error_fini, which releases the text it is made from.
    auto e = zipError(what, &err);
    zip_error_fini(&err);
    return Fail(e);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!archive) {
    // An opened archive takes over the source; after a failed open it still belongs to this
    // function and has to be freed here.
    zip_source_free(src);
    auto e = zipError(what + " is damaged or truncated", &err);
    zip_error_fini(&err);
    return Fail(e);
  }
  zip_error_fini(&err);
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries != 1)
    return Fail(fmt::format("{} holds {} entries, not the one file expected", what, entries));
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip marks in st.valid which fields it filled in, so the name may be read only when its bit
  // is set.
  if (zip_stat_index(archive.get(), 0, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
    return Fail(fmt::format("{}: {}", what, zip_strerror(archive.get())));
  const std::string_view entry = st.name;
  if (climbsOut(entry))
    return Fail(fmt::format("{}: refused the entry name \"{}\" (absolute or climbing out)", what,
                            PrintableText(entry, 80)));
  const std::string ext = plainExtension(entry);
  if (ext.empty())
    return Fail(
        fmt::format("{}: the entry \"{}\" has no file extension", what, PrintableText(entry, 80)));
  // Turns away an entry by its stated size before anything is unpacked. That size can be missing
  // or false, so the loop below counts the real bytes as well.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > maxBytes)
    return Fail(fmt::format("{}: the entry claims {}, over the limit of {}", what, MiB(st.size),
                            MiB(maxBytes)));
  // Declared after the archive and therefore destroyed first, so the entry is closed before the
  // archive it belongs to.
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), 0, 0));
  if (!in) return Fail(fmt::format("{}: {}", what, zip_strerror(archive.get())));

  auto file = tempIn(dir);
  if (!file) return Fail(file.error().ToError());
  uint64_t total = 0;
  // Unpacking in steps of 64 KiB keeps the memory needed independent of the size of the entry.
  std::string buf(size_t{64} << 10, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0)
      return Fail(
          fmt::format("{} is damaged: {}", what, zip_error_strerror(zip_file_get_error(in.get()))));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Checked before the write, so no more than maxBytes reach the disk.
    if (total > maxBytes)
      return Fail(fmt::format("{}: the entry expands to more than {}", what, MiB(maxBytes)));
    if (auto w = writeAll(*file, std::string_view(buf.data(), static_cast<size_t>(n))); !w)
      return Fail(w.error());
  }
  // Has to come before the commit, or a short file would get its final name and look complete.
  if ((st.valid & ZIP_STAT_SIZE) != 0 && total != st.size)
    return Fail(fmt::format("{} is truncated: {} of {} bytes", what, total, st.size));
  const std::string target = fsys::Join(dir, baseName + "." + ext);
  if (auto c = file->Commit(target); !c) return Fail(c.error().ToError());
  return Unpacked{target, total};
}

// Has three kinds of result: an outcome with a path when a file was written, an outcome with an
// empty path and a reason when there is none, and an error for everything else. ExportAll records
// the first two and not the third.
tether::Result<ExportOutcome> ExportActivity(GarminClient& client, const models::Activity& a,
                                             ExportFormat format, const std::string& dir,
                                             const Context& ctx, Logger* logger,
                                             uint64_t maxBytes) {
  // The ID goes into the path: only digits are sent, so no stored file can steer the request.
  if (a.ID.empty() || a.ID.size() > 20 || a.ID.find_first_not_of("0123456789") != std::string::npos)
    return Fail("activity ID \"" + PrintableText(a.ID, 40) + "\" is not a number");
  auto body = client.GetFile(ctx, ExportPath(format, a.ID), logger);
  if (!body) {
    const tether::Error& e = body.error();
    // These two statuses are answers about the activity, not failures of the request; as errors
    // they would be tried again on every run.
    if (e.IsHTTP() && e.StatusCode() == 404) return ExportOutcome{{}, "none on the service", 0};
    if (e.IsHTTP() && e.StatusCode() == 410) return ExportOutcome{{}, "removed", 0};
    if (e.NetworkKind() == tether::errors::Network::TooLarge)
      return Fail(fmt::format("the {} file of activity {} is too large to fetch: {}",
                              FormatName(format), a.ID, e.Text()));
    return Fail(e);
  }
  if (body->empty())
    return ExportOutcome{
        {}, format == ExportFormat::FIT ? "no original: entered by hand" : "nothing recorded", 0};
  const std::string base = [&] {
    std::string n = ExportFileName(a, "x");
    n.resize(n.size() - 2);
    return n;
  }();
  if (format == ExportFormat::FIT) {
    auto u = UnpackOriginal(*body, dir, base, maxBytes);
    if (!u) return Fail(tether::Error::Wrap("activity " + a.ID + ": ", u.error()));
    return ExportOutcome{u->path, {}, u->bytes};
  }
  // A GPX file without a single track point is not worth keeping. TCX is not tested this way.
  if (format == ExportFormat::GPX && body->find("<trkpt") == std::string::npos)
    return ExportOutcome{{}, "no track", 0};
  // Here the limit applies to the body as received; for FIT it applies to the unpacked entry.
  if (body->size() > maxBytes)
    return Fail(fmt::format("the {} file of activity {} is {}, over the limit of {}",
                            FormatName(format), a.ID, MiB(body->size()), MiB(maxBytes)));
  auto file = tempIn(dir);
  if (!file) return Fail(file.error().ToError());
  if (auto w = writeAll(*file, *body); !w) return Fail(w.error());
  const std::string target = fsys::Join(dir, ExportFileName(a, FormatName(format)));
  if (auto c = file->Commit(target); !c) return Fail(c.error().ToError());
  return ExportOutcome{target, {}, body->size()};
}

// Returns an error only when the run cannot go on: the service keeps limiting requests or the
// record cannot be written. A single activity's failure is counted and reported through failed,
// and the loop continues.
tether::Result<ExportReport> ExportAll(
    GarminClient& client, const std::vector<models::Activity>& activities, ExportFormat format,
    const std::string& dir, storage::ExportRecord& record, const ExportPacing& pacing,
    const Context& ctx, Logger* logger, const std::function<void(const ExportProgress&)>& progress,
    const std::function<void(const models::Activity&, const tether::Error&)>& failed) {
  auto now = pacing.now ? pacing.now : [] { return std::chrono::steady_clock::now(); };
  auto sleep = pacing.sleep ? pacing.sleep
                            : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  ExportReport report;
  std::vector<const models::Activity*> todo;
  for (const models::Activity& a : activities) {
    // An empty recorded path means the service had no file, which counts as done. The slash added
    // to the folder keeps "/out" from matching a file in "/out2".
    auto done = record.Find(FormatName(format), a.ID);
    // A file moved away or into another folder is fetched again.
    if (done && (done->empty() || (fsys::Clean(*done).rfind(fsys::Clean(dir) + "/", 0) == 0 &&
                                   ::access(done->c_str(), F_OK) == 0))) {
      ++report.skipped;
      continue;
    }
    // Points into the caller's list, which must not change while the export runs.
    todo.push_back(&a);
  }
  const auto start = now();
  // Set one pace back, so that the first request does not wait.
  auto last = start - pacing.pace;
  const int64_t total = static_cast<int64_t>(todo.size());
  for (int64_t i = 0; i < total; ++i) {
    // A stop takes effect between files and is not an error: the report covers what was done so
    // far.
    if (ctx.stop_requested()) break;
    const models::Activity& a = *todo[static_cast<size_t>(i)];
    // Only a starting value, since a result cannot be empty; the loop below runs at least once and
    // replaces it.
    tether::Result<ExportOutcome> got = tl::unexpected(tether::Error::New(""));
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto since = now() - last;
      if (since < pacing.pace)
        sleep(std::chrono::duration_cast<std::chrono::milliseconds>(pacing.pace - since));
      // Taken before the request, so the pace runs from start to start and a slow download uses up
      // its own waiting time.
      last = now();
      got = ExportActivity(client, a, format, dir, ctx, logger);
      // Only status 429 is tried a second time; success and every other error leave the loop at
      // once.
      if (got || !got.error().IsHTTP() || got.error().StatusCode() != 429) break;
      if (attempt == 0) sleep(kRateLimitBackoff);
    }
    if (!got) {
      // Still limited after the pause, so the whole run ends here. Files finished earlier are
      // already in the record, and the next run goes on after them.
      if (got.error().IsHTTP() && got.error().StatusCode() == 429)
        return Fail(tether::Error::Wrap(
            fmt::format("the service limits requests after {} of {} files; run again later to go "
                        "on: ",
                        i, total),
            got.error()));
      // Nothing is recorded, so the next run tries this activity again. Progress is not called for
      // it either.
      ++report.failed;
      if (failed) failed(a, got.error());
      continue;
    }
    // Recorded straight after each file, so an interrupted run loses no finished work.
    if (auto st = record.Add(FormatName(format), a.ID, got->path); !st)
      return Fail(tether::Error::Wrap("cannot record the export: ", st.error()));
    if (got->path.empty()) {
      ++report.noFile;
    } else {
      ++report.exported;
      report.bytes += got->bytes;
    }
    if (progress) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
      const int64_t left = total - (i + 1);
      // Average time per activity so far times those left: 4 of 10 done in 20 s gives 20000 * 6 /
      // 4 = 30000 ms. Skipped activities are not part of total and do not distort it.
      const std::chrono::milliseconds estimate(spent.count() * left / (i + 1));
      // The outcome pointer refers to a local of this loop pass, so the callback must not keep it.
      progress(ExportProgress{i + 1, total, report.bytes,
                              std::chrono::duration_cast<std::chrono::seconds>(estimate), &a,
                              &*got});
    }
  }
  return report;
}

}  // namespace pacedeck::garmin
