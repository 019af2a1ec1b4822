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

#include "internal/fsys/fsys.h"
#include "internal/fsys/temp_dir.h"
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

constexpr int kActivities = 10000;
// One hour sampled every second.
constexpr int kSeriesPoints = 3600;

const char* const kNames[] = {"Morning Run",       "Lunch Ride",        "Evening Walk",
                              "Trail Run <hills>", "Pool Swim",         "Zürich Running",
                              "Interval 6x800m",   "Long Run & Brunch", "Recovery Jog"};
const char* const kTypes[] = {"running", "cycling", "walking", "trail_running", "lap_swimming"};

// Filled the way the Connect adapter fills an activity; series only when asked for.
Activity makeActivity(int i, bool series = false) {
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
  if (series) {
    std::vector<double> hr, elevation;
    for (int s = 0; s < kSeriesPoints; ++s) {
      hr.push_back(120 + 35 * std::sin(s / 300.0) + (s * 7919 % 11));
      elevation.push_back(400 + 120 * std::sin(s / 900.0) + 0.1 * (s % 50));
    }
    a.Metrics.HeartRateData = std::move(hr);
    a.Metrics.ElevationData = std::move(elevation);
  }
  return a;
}

// 10,000 activity files written with the store's own encoding and names, made once.
const pacedeck::fsys::TempDir& dataSet() {
  static const pacedeck::fsys::TempDir dir;  // removed at exit
  static const bool made = [] {
    const std::string activities = dir / "activities";
    (void)pacedeck::fsys::MkdirAll(activities, 0755);
    for (int i = 0; i < kActivities; ++i) {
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
    const auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
    return ActivityList::loadActivities(store);
  }();
  return msg;
}

size_t itemsOf(const Msg& loaded) {
  const auto* m = loaded.As<pacedeck::screens::activitiesLoadedMsg>();
  return m != nullptr ? m->activities.size() : 0;
}

// The first frame of the list screen: the store read, the items built, one view at 100x30.
void BM_ListFirstFrame(benchmark::State& state) {
  const auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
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
  const auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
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
  const auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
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
      std::make_shared<const Activity>(makeActivity(7, true)), "", nullptr);
  detail->Update(WindowSizeMsg{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))});
  for (auto _ : state) benchmark::DoNotOptimize(detail->View());
}
BENCHMARK(BM_DetailView)->Args({100, 30})->Args({200, 60})->Unit(benchmark::kMicrosecond);

// Opening that activity, or resizing its screen: the content rendered again (charts included)
// and one frame.
void BM_DetailResizeAndView(benchmark::State& state) {
  auto detail = pacedeck::screens::NewActivityDetail(
      std::make_shared<const Activity>(makeActivity(7, true)), "", nullptr);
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
  auto store = pacedeck::storage::NewActivityStorage(dataSet().path());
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
