// LoadAll over 10,000 activity files as sync writes them, beside the floor of listing the
// directory and reading the same bytes on one thread without decoding them.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "internal/fsys/fsys.h"
#include "internal/fsys/temp_dir.h"
#include "internal/storage/activities.h"

namespace {

namespace types = tether::types;
using pacedeck::models::Activity;

constexpr int kFiles = 10000;

const char* const kNames[] = {"Morning Run",       "Lunch Ride",        "Evening Walk",
                              "Trail Run <hills>", "Pool Swim",         "Zürich Running",
                              "Interval 6x800m",   "Long Run & Brunch", "Recovery Jog"};
const char* const kTypes[] = {"running", "cycling", "walking", "trail_running", "lap_swimming"};

// An activity filled the way the Connect adapter fills one (series left empty).
Activity makeActivity(int i) {
  Activity a;
  a.ID = std::to_string(12000000000LL + i * 7919LL);
  a.Name = fmt::format("{} {}", kNames[i % 9], i);
  a.Type = kTypes[i % 5];
  types::Time::FromCivil(2015 + i % 10, 1 + i % 12, 1 + i % 28, 5 + i % 15, i % 60, (i * 7) % 60, 0,
                         0, a.Date);
  const double seconds = 1200 + (i * 37) % 9000 + 0.4;
  a.Duration = static_cast<types::Duration>(seconds) * types::kSecond;
  a.Distance = 2000 + (i * 131) % 40000 + 0.37;
  a.Elevation = (i * 17) % 900 + 0.2;
  a.Calories = 150 + (i * 13) % 1500;
  a.Metrics.AvgHeartRate = 110 + i % 60;
  a.Metrics.MaxHeartRate = 150 + i % 45;
  a.Metrics.AvgSpeed = a.Distance / seconds * 3.6;
  a.Metrics.AvgPace = seconds / a.Distance * 1000;
  a.Metrics.ElevationGain = a.Elevation;
  a.Metrics.ElevationLoss = (i * 19) % 850 + 0.6;
  return a;
}

// The data set, made once per process: files written with the store's own encoding and names.
const pacedeck::fsys::TempDir& dataSet() {
  static const pacedeck::fsys::TempDir dir;  // removed at exit
  static const bool made = [] {
    const std::string activities = dir / "activities";
    (void)pacedeck::fsys::MkdirAll(activities, 0755);
    for (int i = 0; i < kFiles; ++i) {
      const Activity a = makeActivity(i);
      const auto c = a.Date.civil();
      const std::string name =
          fmt::format("{}/{:04d}-{:02d}-{:02d}-{}.json", activities, c.year, c.month, c.day,
                      pacedeck::storage::sanitizeFilename(a.Name));
      std::ofstream(name, std::ios::binary) << *pacedeck::models::MarshalActivity(a, true);
    }
    return true;
  }();
  (void)made;
  return dir;
}

void reportPeakMemory(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The floor: list the directory in name order and read every ".json" file's bytes the way
// LoadAll reads them.
void BM_RawRead(benchmark::State& state) {
  const std::string dir = dataSet() / "activities";
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".json") names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    bytes = 0;
    std::string buf;
    for (const auto& n : names) {
      auto data = pacedeck::fsys::ReadFileAt(dirfd(d), n, buf);
      bytes += data->size();
      benchmark::DoNotOptimize(data);
    }
    closedir(d);
  }
  state.counters["files"] = kFiles;
  state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
  reportPeakMemory(state);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

void loadAll(benchmark::State& state, unsigned threads) {
  const auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
  size_t loaded = 0;
  for (auto _ : state) {
    auto all = threads == 0 ? store.LoadAll() : store.LoadAll(threads);
    loaded = all->size();
    benchmark::DoNotOptimize(all);
  }
  if (loaded != kFiles) state.SkipWithError("not every file loaded");
  state.counters["files"] = static_cast<double>(loaded);
  reportPeakMemory(state);
}

// On the calling thread alone: the figure to hold against the single-threaded floor.
void BM_LoadAll_OneThread(benchmark::State& state) { loadAll(state, 1); }
BENCHMARK(BM_LoadAll_OneThread)->Unit(benchmark::kMillisecond);

// As the program calls it: a directory this size is read on several threads. The time is
// wall time; the CPU column is that of all threads together.
void BM_LoadAll(benchmark::State& state) { loadAll(state, 0); }
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Last, so that its documents held in memory do not count in the peaks above. The decoding
// share of LoadAll: the same files' bytes, already in memory, decoded.
void BM_DecodeOnly(benchmark::State& state) {
  const std::string dir = dataSet() / "activities";
  std::vector<std::string> docs;
  docs.reserve(kFiles);
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() > 5 && n.substr(n.size() - 5) == ".json")
      docs.push_back(*pacedeck::fsys::ReadFileAt(dirfd(d), std::string(n)));
  }
  closedir(d);
  for (auto _ : state) {
    for (const auto& doc : docs) benchmark::DoNotOptimize(pacedeck::models::UnmarshalActivity(doc));
  }
  state.counters["files"] = static_cast<double>(docs.size());
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
