// Peak memory of reading one large details answer, as a multiple of the answer's size.
//
//   details_memory tiny-rows     1.7 million rows of one cell each (about 31 MB)
//   details_memory empty-arrays  10 million empty lists as the cells of one row (about 30 MB)
//   details_memory --generic ... the same answer parsed as a whole document, for comparison
//
// Each run is its own process: the peak resident size only grows, so the answer is built
// first, its peak taken, and the reading's peak compared with it.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/garmin/details.h"
#include "tether/utils/json.h"

namespace {

long peakKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string answer(const std::string& kind) {
  std::string s = R"({"activityId":1,"measurementCount":1,"metricDescriptors":[{"metricsIndex":0,)"
                  R"("key":"directHeartRate","unit":{"id":1,"key":"bpm","factor":1.0}}],)"
                  R"("activityDetailMetrics":[)";
  if (kind == "tiny-rows") {
    s.reserve(31u << 20);
    for (int i = 0; i < 1700000; ++i) {
      if (i > 0) s += ',';
      s += R"({"metrics":[12]})";
    }
  } else {
    s.reserve(31u << 20);
    s += R"({"metrics":[)";
    for (int i = 0; i < 10000000; ++i) s += i > 0 ? ",[]" : "[]";
    s += "]}";
  }
  s += "]}";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  bool generic = false;
  std::string kind;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--generic") == 0) {
      generic = true;
    } else {
      kind = argv[i];
    }
  }
  if (kind != "tiny-rows" && kind != "empty-arrays") {
    std::fprintf(stderr, "usage: details_memory [--generic] tiny-rows|empty-arrays\n");
    return 2;
  }
  const std::string text = answer(kind);
  const long before = peakKB();
  const auto start = std::chrono::steady_clock::now();
  size_t points = 0;
  if (generic) {
    auto v = tether::json::ParseFirst(text);
    points = v ? v->size() : 0;
  } else {
    auto s = pacedeck::garmin::ParseActivityDetails(text);
    points = s ? s->HeartRate.size() : 0;
  }
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peakKB();
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  const double extraMB = static_cast<double>(after - before) / 1024;
  // The answer itself plus whatever the reading added on top of it.
  std::printf(
      "%s%s: answer %.1f MB, peak added by the reading %.1f MB, peak %.2f x the answer, "
      "%.2f s, %zu points\n",
      kind.c_str(), generic ? " (whole document)" : "", mb, extraMB, (mb + extraMB) / mb, secs,
      points);
  return 0;
}
