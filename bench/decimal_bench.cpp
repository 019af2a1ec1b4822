// Reading the numbers of a stored series: the store's quick decimal road against the standard
// library's conversions, on the same texts, per number. And one whole series-carrying file
// through UnmarshalActivity, per byte.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/activity_data_set.h"
#include "internal/activity/activity.h"
#include "internal/activity/decimal.h"

namespace {

// The numbers of a series laid out as the writer lays them out (indented), each the shortest
// text of its double; one decimal each when not `longDigits`.
struct Series {
  std::string text;
  size_t count = 0;
};
Series series(bool longDigits) {
  const auto a = bench_data::MakeActivity(7, true, 1000);
  Series out;
  for (double v : *a.Metrics.HeartRateData) {
    if (!longDigits) v = static_cast<double>(static_cast<int>(v * 10)) / 10;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.text.append("\n      ").append(buf, r.ptr).append(",");
    ++out.count;
  }
  out.text.append(64, ' ');  // as the rest of a file would follow
  return out;
}

// Reads every number of the text; `read` returns the end of the number at p.
template <typename Read>
void run(benchmark::State& state, Read read) {
  const auto s = series(state.range(0) != 0);
  const char* end = s.text.data() + s.text.size();
  for (auto _ : state) {
    const char* p = s.text.data();
    for (size_t i = 0; i < s.count; ++i) {
      double v = 0;
      p = read(p + 7, end, v) + 1;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.count));
}

// range(0): 1 for the shortest texts of arbitrary doubles (16-17 digits), 0 for one decimal.
void BM_Decimal_Quick(benchmark::State& state) {
  run(state, [](const char* p, const char* end, double& v) {
    const char* next = pacedeck::models::decimal::ReadNumber(p, end, v);
    if (next == nullptr) std::abort();
    return next;
  });
}
BENCHMARK(BM_Decimal_Quick)->Arg(1)->Arg(0);

void BM_Decimal_FromChars(benchmark::State& state) {
  run(state,
      [](const char* p, const char* end, double& v) { return std::from_chars(p, end, v).ptr; });
}
BENCHMARK(BM_Decimal_FromChars)->Arg(1)->Arg(0);

void BM_Decimal_Strtod(benchmark::State& state) {
  run(state, [](const char* p, const char*, double& v) {
    char* next = nullptr;
    v = std::strtod(p, &next);
    return static_cast<const char*>(next);
  });
}
BENCHMARK(BM_Decimal_Strtod)->Arg(1)->Arg(0);

// A stored file with two 1,000-point series, as the sync writes them.
void BM_Unmarshal_SeriesFile(benchmark::State& state) {
  const std::string doc =
      *pacedeck::models::MarshalActivity(bench_data::MakeActivity(7, true, 1000), true);
  for (auto _ : state) {
    auto a = pacedeck::models::UnmarshalActivity(doc);
    if (!a) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Unmarshal_SeriesFile);

// The same file as the summary index reads it: the series judged, their numbers not read.
void BM_Outline_SeriesFile(benchmark::State& state) {
  const std::string doc =
      *pacedeck::models::MarshalActivity(bench_data::MakeActivity(7, true, 1000), true);
  for (auto _ : state) {
    auto a = pacedeck::models::UnmarshalActivityOutline(doc);
    if (!a) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Outline_SeriesFile);

// A copy of the same bytes, the least a reading of them could cost once they are in memory.
void BM_Copy_SeriesFile(benchmark::State& state) {
  const std::string doc =
      *pacedeck::models::MarshalActivity(bench_data::MakeActivity(7, true, 1000), true);
  std::string copy(doc.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), doc.data(), doc.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Copy_SeriesFile);

}  // namespace

BENCHMARK_MAIN();
