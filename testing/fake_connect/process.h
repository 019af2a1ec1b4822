#pragma once
// Running one of the built programs as a child process, for tests that drive them whole: given
// arguments, environment and working directory, with standard output and standard error caught
// in full and a bound on how long it may take.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tether/errors/errors.h"

namespace fake_connect {

struct ProcessSpec {
  std::vector<std::string> argv;             // argv[0] is the program's path
  std::map<std::string, std::string> env;    // the child's whole environment
  std::string cwd;                           // empty: the parent's
  std::chrono::milliseconds timeout{60000};  // then the child is killed
  int umask = -1;                            // the child's file-mode mask; -1: the parent's
  // Not empty: the file opened for writing as the child's standard output (such as
  // "/dev/full"), which is then not caught.
  std::string stdoutPath;
};

struct ProcessResult {
  int exit_status = -1;  // -1 when it ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

tether::Result<ProcessResult> RunProcess(const ProcessSpec& spec);

// The environment variables of this process whose names are in `names`, for passing on
// (PATH, sanitizer options, ...).
std::map<std::string, std::string> InheritedEnv(const std::vector<std::string>& names);

}  // namespace fake_connect
