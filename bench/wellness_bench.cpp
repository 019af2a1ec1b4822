// Reading one wellness answer the way a fetch does (parse, numbers made plain, names converted,
// record decoded), for the largest lists a night or a range may hold.
#include <benchmark/benchmark.h>

#include <string>

#include "tether/data/answer.h"
#include "tether/data/hrv.h"
#include "tether/data/weight.h"
#include "tether/utils/camel_to_snake.h"

namespace {

// Builds an answer with one summary and n readings. Values cycle from 40 to 69 while the
// timestamps repeat; n of 0 gives an empty list.
std::string readings(int n) {
  std::string s =
      R"({"hrvSummary": {"calendarDate": "2026-09-04", "weeklyAvg": 52}, "hrvReadings": [)";
  for (int i = 0; i < n; ++i) {
    s +=
        (i ? "," : "") + std::string(R"({"hrvValue": )") + std::to_string(40 + i % 30) +
        R"(, "readingTimeGMT": "2026-09-03T22:05:00.0", "readingTimeLocal": "2026-09-04T00:05:00.0"})";
  }
  return s + "]}";
}

std::string weighIns(int n) {
  std::string s = R"({"dateWeightList": [)";
  for (int i = 0; i < n; ++i) {
    // The std::string in the middle is needed because two character pointers cannot be added with
    // +.
    s += (i ? "," : "") +
         std::string(R"({"calendarDate": "2026-09-04", "weight": 72450.0, "bmi": 22.6, )") +
         R"("bodyFat": 18.2, "date": 1788508200000, "timestampGMT": 1788501000000})";
  }
  return s + "]}";
}

// The body is built by the caller, outside the timed loop, so only the reading is measured. Each
// pass parses again and decodes into a fresh Record, so nothing carries over from the one before.
template <class Record>
void read(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto sent = tether::data::Normalize(*tether::json::Parse(body));
    Record r;
    auto st = tether::data::Decode(tether::utils::CamelToSnakeDict(*sent), r);
    benchmark::DoNotOptimize(st);
  }
  // Counts list entries, not answers: 10 passes at 100 entries report 1,000 items. This holds only
  // while callers build the body from the same range(0).
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void HRVReadings(benchmark::State& state) {
  read<tether::data::HRVData>(state, readings(static_cast<int>(state.range(0))));
}
// Items per second can be compared across the two sizes; a lower rate at 100,000 means the cost
// grows faster than the list.
BENCHMARK(HRVReadings)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

void WeighIns(benchmark::State& state) {
  read<tether::data::WeightData>(state, weighIns(static_cast<int>(state.range(0))));
}
BENCHMARK(WeighIns)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
