/*
 * Produces the text of a first settings file and stores it on disk. Template turns the two sign-in
 * values into YAML strings through quoted and sets them, with the default model and address, into
 * a fixed text. WriteNewConfig takes any finished text, creates the file only if nothing has that
 * name, and removes it again when writing fails.
 */
#include "internal/config/template.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "internal/config/config.h"
#include "internal/fsys/fsys.h"

namespace pacedeck::config {
namespace {

// A YAML double-quoted scalar: whatever was typed reads back as that text.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // As a signed char, a byte of a UTF-8 letter would be negative and pass for a control
    // character below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      // A line break becomes \x0a; YAML wants exactly two hex digits after \x.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

// The four placeholders are filled in order. A literal brace added to the text must be doubled for
// fmt, while braces in the arguments are left alone. The model and address go in unquoted, so a
// default containing a colon and a space would need quoted too.
std::string Template(const std::string& email, const std::string& password) {
  return fmt::format(
      R"(# Settings of pacedeck, written by `pacedeck init`. Key names may be written in any
# letter case. This file holds your password: keep it readable by you only (chmod 600).

garmin:
  # Your Garmin Connect sign-in (required by sync, tui and login).
  username: {}
  password: {}

openrouter:
  # The key of the AI service, needed only for the analysis of an activity ("a" in the
  # interface, `pacedeck analyze`); everything else works without it.
  apikey: ""
  # The model the analysis asks for.
  model: {}
  # Any service with the same chat-completions API, a local one too.
  baseurl: {}

# Where activities, the session, the analyses and the log are kept (created when missing);
# ~ is your home directory, a relative path is taken from the working directory.
storagepath: ~/.pacedeck

tui:
  # The mouse in the interface: the wheel scrolls, a click selects, a double click opens;
  # false leaves the terminal's mouse alone (for selecting text).
  mouse: true
)",
      quoted(email), quoted(password), kDefaultModel, kDefaultBaseURL);
}

tether::Status WriteNewConfig(const std::string& path, const std::string& text) {
  // Empty for a bare file name, which needs no directory; MkdirAll would fail on an empty path.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (auto st = fsys::MkdirAll(dir, 0700); !st) return st;
  }
  // O_EXCL makes the test for an existing name and the creation one step, and a symbolic link
  // counts as existing even when it leads nowhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      return tether::Fail(fmt::format("{} exists already; it is left as it is", path));
    }
    return tether::Fail(fsys::PathError("open", path, errno));
  }
  // The umask may only take permissions away; this is the mode, whatever it is.
  int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (err == 0) err = tether::fileio::WriteAll(fd, text);
  // Waits for the data to reach the disk, so a late write error is still reported.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Runs after a failure too, and the first error is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return tether::Fail(fsys::PathError("write", path, err));
  }
  return {};
}

}  // namespace pacedeck::config
