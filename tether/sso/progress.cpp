#include "tether/sso/progress.h"

#include <cstdio>
#include <utility>

namespace tether::sso {
namespace {

void toStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

ProgressSink& ProgressOutput() {
  static ProgressSink sink = toStdout;
  return sink;
}

void Progress(std::string_view line) {
  if (const auto& sink = ProgressOutput()) sink(line);
}

ScopedProgressSink::ScopedProgressSink(ProgressSink sink)
    : saved_(std::exchange(ProgressOutput(), std::move(sink))) {}

ScopedProgressSink::~ScopedProgressSink() { ProgressOutput() = std::move(saved_); }

}  // namespace tether::sso
