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

#include "bench/activity_data_set.h"
#include "internal/fsys/fsys.h"
#include "testing/support/files.h"
#include "internal/storage/activities.h"

namespace {

namespace types = tether::types;
using pacedeck::models::Activity;

using bench_data::DataSet;
using bench_data::MakeActivity;
constexpr int kFiles = bench_data::kActivities;

void reportPeakMemory(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The floor: list the directory in name order and read every ".json" file's bytes the way
// LoadAll reads them.
void BM_RawRead(benchmark::State& state) {
  const std::string dir = DataSet() / "activities";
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
  const auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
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
  const std::string dir = DataSet() / "activities";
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
