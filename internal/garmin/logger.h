#pragma once
// The program's logging interface and its three implementations. Formats are printf-style;
// a format that does not fit its arguments is written as it stands rather than failing.

#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "tether/errors/errors.h"
#include "tether/types/time.h"

namespace pacedeck::garmin {

enum class Level { Debug, Info, Warn, Error };

// "[DEBUG] ", "[INFO] ", "[WARN] ", "[ERROR] ".
std::string_view LevelPrefix(Level level);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  try {
    return fmt::sprintf(format, args...);
  } catch (const fmt::format_error&) {
    return std::string(format);
  }
}

class Logger {
 public:
  virtual ~Logger() = default;
  template <class... Args>
  void Debugf(std::string_view format, const Args&... args) {
    Write(Level::Debug, Sprintf(format, args...));
  }
  template <class... Args>
  void Errorf(std::string_view format, const Args&... args) {
    Write(Level::Error, Sprintf(format, args...));
  }
  template <class... Args>
  void Infof(std::string_view format, const Args&... args) {
    Write(Level::Info, Sprintf(format, args...));
  }
  template <class... Args>
  void Warnf(std::string_view format, const Args&... args) {
    Write(Level::Warn, Sprintf(format, args...));
  }
  // One formatted message; never fails.
  virtual void Write(Level level, const std::string& message) = 0;
};

// One line per call on standard output (or the given stream), without a time; lines below
// `least` are dropped.
class CLILogger : public Logger {
 public:
  CLILogger();
  explicit CLILogger(std::ostream& out, Level least = Level::Debug) : out_(&out), least_(least) {}
  void Write(Level level, const std::string& message) override;

 private:
  std::ostream* out_;
  Level least_ = Level::Debug;
};

class NoopLogger : public Logger {
 public:
  void Write(Level, const std::string&) override {}
};

// Appends "YYYY/MM/DD HH:MM:SS [LEVEL] message" lines to a file, one write per line, so lines
// from several threads never interleave.
class FileLogger : public Logger {
 public:
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;
  void Write(Level level, const std::string& message) override;
  // Closes the file; later writes are dropped.
  tether::Status Close();

 private:
  friend tether::Result<std::unique_ptr<FileLogger>> NewFileLogger(const std::string& logPath);
  explicit FileLogger(int fd) : fd_(fd) {}
  std::mutex mu_;
  int fd_;
};

tether::Result<std::unique_ptr<FileLogger>> NewFileLogger(const std::string& logPath);

// The text of a log line as the file logger writes it, for a local time `now`.
std::string FileLogLine(const tether::types::Time& now, Level level, std::string_view message);

}  // namespace pacedeck::garmin
