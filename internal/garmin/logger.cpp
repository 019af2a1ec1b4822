#include "internal/garmin/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "tether/utils/file_io.h"
#include "tether/utils/printable.h"

namespace pacedeck::garmin {

std::string_view LevelPrefix(Level level) {
  switch (level) {
    case Level::Debug:
      return "[DEBUG] ";
    case Level::Info:
      return "[INFO] ";
    case Level::Warn:
      return "[WARN] ";
    case Level::Error:
      return "[ERROR] ";
  }
  return "";
}

CLILogger::CLILogger() : out_(&std::cout) {}

void CLILogger::Write(Level level, const std::string& message) {
  if (level < least_) return;
  std::string line(LevelPrefix(level));
  // Names and answers of the service are in messages: none may steer the terminal.
  line += tether::utils::ReplaceControls(message);
  line += '\n';
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

std::string FileLogLine(const tether::types::Time& now, Level level, std::string_view message) {
  std::string line = now.Format("%Y/%m/%d %H:%M:%S ");
  line += LevelPrefix(level);
  if (message.ends_with('\n')) message.remove_suffix(1);
  // One message, one line: nothing from outside can start another or steer a terminal.
  line += tether::utils::ReplaceControls(message);
  line += '\n';
  return line;
}

FileLogger::~FileLogger() { (void)Close(); }

void FileLogger::Write(Level level, const std::string& message) {
  std::string line = FileLogLine(tether::types::SystemNowLocal(), level, message);
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return;
  (void)tether::fileio::WriteAll(fd_, line);  // write errors are ignored
}

tether::Status FileLogger::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return {};
  const int err = tether::fileio::CloseFd(fd_);
  fd_ = -1;
  if (err != 0) return tether::Fail(std::string("close log file: ") + std::strerror(err));
  return {};
}

tether::Result<std::unique_ptr<FileLogger>> NewFileLogger(const std::string& logPath) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(logPath).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      return tether::Fail(tether::Error::Wrap("failed to create log directory: ",
                                              tether::Error::New(ec.message())));
  }
  // A link or a pipe planted at the log's name is refused: lines appended through a link land in
  // someone else's file, and a pipe without a reader would stop the program.
  int fd =
      ::open(logPath.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) {
    const int err = errno;
    return tether::Fail(tether::Error::Wrap(
        "failed to open log file: ",
        tether::Error::New(err == ELOOP ? "is a symbolic link" : std::strerror(err))));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return tether::Fail(
        tether::Error::Wrap("failed to open log file: ", tether::Error::New("not a regular file")));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::unique_ptr<FileLogger>(new FileLogger(fd));
}

}  // namespace pacedeck::garmin
