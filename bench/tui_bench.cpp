// The interface with 10,000 stored activities: the list screen's first frame (store read,
// items built, one view), one frame of each screen, and one key press on the list with the
// frame it causes. The first frame should take under 50 ms, a key press under 5 ms.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/activity_data_set.h"
#include "internal/fsys/fsys.h"
#include "testing/support/files.h"
#include "internal/garmin/client.h"
#include "internal/storage/activities.h"
#include "internal/tui/app.h"
#include "internal/tui/keys.h"
#include "internal/tui/screens/activity_detail.h"
#include "internal/tui/screens/activity_list.h"

namespace {

namespace types = tether::types;
using pacedeck::models::Activity;
using pacedeck::screens::ActivityDetail;
using pacedeck::screens::ActivityList;
using pacedeck::tui::KeyMsg;
using pacedeck::tui::Msg;
using pacedeck::tui::WindowSizeMsg;

using bench_data::DataSet;
using bench_data::MakeActivity;
constexpr int kActivities = bench_data::kActivities;

// Never signs in and never fetches: the benchmarks measure the interface, not the service.
class idleGarmin : public pacedeck::garmin::GarminClient {
 public:
  tether::Status Connect(pacedeck::garmin::Logger*) override { return {}; }
  tether::Result<std::vector<Activity>> GetActivities(const pacedeck::garmin::Context&, int64_t,
                                                      pacedeck::garmin::Logger*) override {
    return std::vector<Activity>{};
  }
};

// The list screen's load message for 10,000 activities, read from disk once.
const Msg& loadedMessage() {
  static const Msg msg = [] {
    const auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
    return ActivityList::loadActivities(store);
  }();
  return msg;
}

size_t itemsOf(const Msg& loaded) {
  const auto* m = loaded.As<pacedeck::screens::activitiesLoadedMsg>();
  return m != nullptr && m->activities ? m->activities->size() : 0;
}

// The first frame of the list screen: the store read, the items built, one view at 100x30.
void BM_ListFirstFrame(benchmark::State& state) {
  const auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
  idleGarmin garmin;
  size_t items = 0;
  for (auto _ : state) {
    auto screen = pacedeck::screens::NewActivityList(store, garmin);
    screen->Update(WindowSizeMsg{100, 30});
    const Msg loaded = ActivityList::loadActivities(store);
    items = itemsOf(loaded);
    screen->Update(loaded);
    benchmark::DoNotOptimize(screen->View());
  }
  if (items != kActivities) state.SkipWithError("not every activity loaded");
  state.counters["items"] = static_cast<double>(items);
}
// The store reads on several threads: wall time is what the user waits for, CPU time is that
// of all threads.
BENCHMARK(BM_ListFirstFrame)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same without the store: 10,000 activities already in memory become items and a view.
void BM_ListItemsAndFirstView(benchmark::State& state) {
  const auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
  idleGarmin garmin;
  const Msg& loaded = loadedMessage();
  for (auto _ : state) {
    auto screen = pacedeck::screens::NewActivityList(store, garmin);
    screen->Update(WindowSizeMsg{100, 30});
    screen->Update(loaded);
    benchmark::DoNotOptimize(screen->View());
  }
  state.counters["items"] = static_cast<double>(itemsOf(loaded));
}
BENCHMARK(BM_ListItemsAndFirstView)->Unit(benchmark::kMillisecond);

// One frame of the list screen holding 10,000 items, at width x height.
void BM_ListView(benchmark::State& state) {
  const auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
  idleGarmin garmin;
  auto screen = pacedeck::screens::NewActivityList(store, garmin);
  screen->Update(WindowSizeMsg{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))});
  screen->Update(loadedMessage());
  for (auto _ : state) benchmark::DoNotOptimize(screen->View());
}
BENCHMARK(BM_ListView)->Args({100, 30})->Args({200, 60})->Unit(benchmark::kMicrosecond);

// One frame of the detail screen of an activity with an hour of heart-rate and elevation data.
void BM_DetailView(benchmark::State& state) {
  auto detail = pacedeck::screens::NewActivityDetail(
      std::make_shared<const Activity>(MakeActivity(7, true)), "", nullptr);
  detail->Update(WindowSizeMsg{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))});
  for (auto _ : state) benchmark::DoNotOptimize(detail->View());
}
BENCHMARK(BM_DetailView)->Args({100, 30})->Args({200, 60})->Unit(benchmark::kMicrosecond);

// Opening that activity, or resizing its screen: the content rendered again (charts included)
// and one frame.
void BM_DetailResizeAndView(benchmark::State& state) {
  auto detail = pacedeck::screens::NewActivityDetail(
      std::make_shared<const Activity>(MakeActivity(7, true)), "", nullptr);
  const WindowSizeMsg size{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  for (auto _ : state) {
    detail->Update(size);
    benchmark::DoNotOptimize(detail->View());
  }
}
BENCHMARK(BM_DetailResizeAndView)->Args({100, 30})->Args({200, 60})->Unit(benchmark::kMicrosecond);

// One key press on the 10,000-item list through the shell, and the frame it causes. Before each
// press the cursor is put back on the first item ("home") or the last one ("end"), untimed.
void listKey(benchmark::State& state, const char* key, const char* from) {
  auto store = pacedeck::storage::NewActivityStorage(DataSet().path());
  idleGarmin garmin;
  auto app = pacedeck::tui::NewApp(store, garmin, nullptr);
  app->Update(WindowSizeMsg{100, 30});
  app->Update(loadedMessage());
  const KeyMsg press{key};
  const KeyMsg reset{from};
  for (auto _ : state) {
    app->Update(reset);
    const auto start = std::chrono::steady_clock::now();
    app->Update(press);
    benchmark::DoNotOptimize(app->View());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
}
BENCHMARK_CAPTURE(listKey, down_from_first, "down", "home")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listKey, pgdown_from_first, "pgdown", "home")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listKey, down_on_last, "down", "end")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listKey, up_from_last, "up", "end")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listKey, pgup_from_last, "pgup", "end")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(listKey, end_from_first, "end", "home")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
