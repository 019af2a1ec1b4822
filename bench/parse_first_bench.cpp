// json::ParseFirst alone on activity files as the store writes them, so the JSON module's own
// share of reading the store can be watched apart from the file system and the record decoding.

#include <benchmark/benchmark.h>

#include <string>

#include "tether/utils/json.h"

namespace {

// A stored activity as sync writes it: the adapter's figures, no series.
constexpr const char* kTypical = R"({
  "ID": "12034217999",
  "Name": "Morning Run 4321",
  "Description": "",
  "Type": "running",
  "Date": "2016-02-10T06:01:07Z",
  "Duration": 8077000000000,
  "Distance": 8051.37,
  "Elevation": 557.2,
  "Calories": 823,
  "Metrics": {
    "AvgHeartRate": 111,
    "MaxHeartRate": 151,
    "AvgPace": 1003.2329901619228,
    "AvgSpeed": 3.58839874216951,
    "ElevationGain": 557.2,
    "ElevationLoss": 499.6,
    "TrainingStress": 0,
    "RecoveryTime": 0,
    "IntensityFactor": 0,
    "HeartRateData": null,
    "ElevationData": null
  }
})";

void run(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto v = tether::json::ParseFirst(doc);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
}

void BM_ParseFirst_Typical(benchmark::State& state) { run(state, kTypical); }
BENCHMARK(BM_ParseFirst_Typical);

// A name outside ASCII, as one file in nine of the benchmarks' data set has.
void BM_ParseFirst_NonAscii(benchmark::State& state) {
  std::string doc = kTypical;
  doc.replace(doc.find("Morning Run"), 11, "Z\xC3\xBCrich Running");
  run(state, doc);
}
BENCHMARK(BM_ParseFirst_NonAscii);

// A file that carries a heart-rate series of one sample a second over an hour.
void BM_ParseFirst_Series(benchmark::State& state) {
  std::string doc = kTypical;
  std::string series = "[";
  for (int i = 0; i < 3600; ++i) {
    if (i > 0) series += ",\n      ";
    series += std::to_string(100 + (i * 7) % 80);
  }
  series += "]";
  doc.replace(doc.find("\"HeartRateData\": null") + 17, 4, series);
  run(state, doc);
}
BENCHMARK(BM_ParseFirst_Series);

}  // namespace

BENCHMARK_MAIN();
