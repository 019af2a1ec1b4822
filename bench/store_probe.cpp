// One whole-process step of the side-by-side store measurements (scripts/measure_store.py):
// writes a store, or reads one the way a given reader does, so that the driver can time whole
// processes and hold each reader against the raw-read floor of the same files.
//
//   store_probe make <dir> <count> [series points]   a store of <count> activities
//   store_probe raw <dir>                            list, open, read, close every file
//   store_probe summaries <dir>                      the summaries, every file checked
//   store_probe full1 <dir>                          every file read and decoded on the calling
//                                                    thread, as a rebuild of the summaries does
//   store_probe quick <dir>                          the interface's first read of them
//   store_probe save <dir> <count>                   Save the first <count> again, each with
//                                                    another distance (a sync's saves)
//   store_probe trends <dir>                         the Trends screen's steps, each timed

#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/activity_data_set.h"
#include "internal/fsys/fsys.h"
#include "internal/storage/activities.h"
#include "internal/trends/calendar.h"
#include "internal/trends/records.h"
#include "internal/trends/volume.h"

namespace {

// Each step the Trends screen takes on opening, with its milliseconds on standard error.
int trendsSteps(const std::string& dir) {
  // Wall-clock time and the process's processor time: on a busy machine the second tells the
  // work apart from the waiting.
  using clock = std::chrono::steady_clock;
  auto at = clock::now();
  std::clock_t cpuAt = std::clock();
  const auto lap = [&at, &cpuAt](const char* what) {
    const auto now = clock::now();
    const std::clock_t cpu = std::clock();
    std::fprintf(stderr, "%-28s %8.2f ms  (processor %.2f ms)\n", what,
                 std::chrono::duration<double, std::milli>(now - at).count(),
                 1000.0 * static_cast<double>(cpu - cpuAt) / CLOCKS_PER_SEC);
    at = now;
    cpuAt = cpu;
  };
  const auto store = pacedeck::storage::NewActivityStorage(dir);
  auto read = store.ReadSummaries(pacedeck::storage::SummaryCheck::DirectoryOnly);
  if (!read) return 1;
  lap("read summaries");
  auto rows = pacedeck::trends::RowsFrom(read->list);
  lap("rows");
  (void)pacedeck::trends::DropImplausible(rows);
  lap("implausible left out");
  const auto sports = pacedeck::trends::SportsOf(rows);
  lap("sports");
  const pacedeck::trends::Day today = 20000;
  const auto week = pacedeck::trends::ComputeVolume(rows, {}, today);
  lap("volume, weeks");
  const auto month = pacedeck::trends::ComputeVolume(
      rows, {pacedeck::trends::Period::Month, pacedeck::trends::Measure::Time, ""}, today);
  lap("volume, months");
  const auto one = pacedeck::trends::ComputeVolume(
      rows, {pacedeck::trends::Period::Year, pacedeck::trends::Measure::Distance, sports[0]},
      today);
  lap("volume, years of one sport");
  const auto cal = pacedeck::trends::ComputeCalendar(rows, "", today);
  lap("calendar");
  const auto bests = pacedeck::trends::PersonalBests(rows);
  lap("bests");
  std::printf("%zu rows, %zu sports, %zu bests, %.0f %.0f %.0f %zu\n", rows.size(), sports.size(),
              bests.size(), week.total, month.total, one.total, cal.days.size());
  return 0;
}

int usage() {
  std::fputs(
      "usage: store_probe make <dir> <count> [series points] | "
      "raw|summaries|full1|quick <dir> | save <dir> <count>\n",
      stderr);
  return 2;
}

int make(const std::string& dir, int count, int points) {
  const std::string activities = dir + "/activities";
  if (!pacedeck::fsys::MkdirAll(activities, 0755)) return 1;
  for (int i = 0; i < count; ++i) {
    const auto a = bench_data::MakeActivity(i, points > 0, points);
    const auto c = a.Date.civil();
    // Each name carries its number, so no two activities share a file.
    const std::string name =
        fmt::format("{}/{:04d}-{:02d}-{:02d}-{}.json", activities, c.year, c.month, c.day,
                    pacedeck::storage::sanitizeFilename(a.Name));
    std::ofstream(name, std::ios::binary) << *pacedeck::models::MarshalActivity(a, true);
  }
  return 0;
}

// Every file of the store read in name order, each handed to `use`; the bytes read.
template <typename Use>
bool eachFile(const std::string& dir, Use use, size_t& bytes) {
  const std::string activities = dir + "/activities";
  DIR* d = opendir(activities.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > 5 && n.substr(n.size() - 5) == ".json") names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  bytes = 0;
  std::string buf;
  bool ok = true;
  for (const auto& n : names) {
    if (auto data = pacedeck::fsys::ReadFileAt(dirfd(d), n, buf)) {
      bytes += data->size();
      ok = use(*data) && ok;
    }
  }
  closedir(d);
  return ok;
}

int raw(const std::string& dir) {
  size_t bytes = 0, files = 0;
  const auto count = [&](std::string_view) { return ++files, true; };
  if (!eachFile(dir, count, bytes)) return 1;
  std::printf("%zu files %zu bytes\n", files, bytes);
  return 0;
}

int full1(const std::string& dir) {
  size_t bytes = 0, activities = 0;
  const bool ok = eachFile(
      dir,
      [&](std::string_view data) {
        if (!pacedeck::models::UnmarshalActivity(data)) return false;
        ++activities;
        return true;
      },
      bytes);
  if (!ok) return 1;
  std::printf("%zu activities, %zu bytes read\n", activities, bytes);
  return 0;
}

int summaries(const std::string& dir, pacedeck::storage::SummaryCheck check) {
  const auto store = pacedeck::storage::NewActivityStorage(dir);
  auto all = store.ReadSummaries(check);
  if (!all) return 1;
  std::printf("%zu summaries\n", all->list.size());
  return 0;
}

int save(const std::string& dir, int count) {
  const auto store = pacedeck::storage::NewActivityStorage(dir);
  for (int i = 0; i < count; ++i) {
    auto a = bench_data::MakeActivity(i);
    // Never the bytes already there, which Save would leave alone.
    if (auto stored = store.Stored(a)) a.Distance = stored->Distance + 1;
    if (!store.Save(a)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view mode = argv[1];
  const std::string dir = argv[2];
  if (mode == "make" && argc >= 4)
    return make(dir, std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
  if (mode == "raw") return raw(dir);
  if (mode == "summaries") return summaries(dir, pacedeck::storage::SummaryCheck::EveryFile);
  if (mode == "full1") return full1(dir);
  if (mode == "quick") return summaries(dir, pacedeck::storage::SummaryCheck::DirectoryOnly);
  if (mode == "trends") return trendsSteps(dir);
  if (mode == "save" && argc >= 4) return save(dir, std::atoi(argv[3]));
  return usage();
}
