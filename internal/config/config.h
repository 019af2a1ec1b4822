#pragma once
// Settings of pacedeck, read from "config.yaml".

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tether/errors/errors.h"

namespace pacedeck::config {

struct GarminConfig {
  std::string Username;
  std::string Password;
};

struct OpenRouterConfig {
  std::string APIKey;
  std::string Model;
  // Any service with the same chat-completions API, a local one too.
  std::string BaseURL;
};

struct TUIConfig {
  // The terminal's mouse reporting: wheel, click, double click. Off leaves the terminal's own
  // text selection alone.
  bool Mouse = true;
};

struct Config {
  GarminConfig Garmin;
  OpenRouterConfig OpenRouter;
  TUIConfig TUI;
  std::string StoragePath;
  // The settings file read, as an absolute path.
  std::string File;
  // Things in the file the user should hear about that do not stop the program (a key that
  // means nothing here, with the nearest known one). Each is one line.
  std::vector<std::string> Warnings;
};

inline constexpr const char* kDefaultModel = "deepseek/deepseek-r1-0528";
inline constexpr const char* kDefaultBaseURL = "https://openrouter.ai/api/v1";

// Where Load looks: the process's HOME and working directory, replaceable in tests.
struct Environment {
  // The user's home directory, or empty when it is not known.
  std::function<std::string()> HomeDir;
  // The working directory, against which relative directories are taken.
  std::function<std::string()> WorkingDir;
  // A settings file to read instead of searching; empty to search. Relative to WorkingDir.
  std::string ConfigFile = {};
};
Environment SystemEnvironment();

// Finds config.yaml in the working directory, then in ~/.pacedeck, then in ./.pacedeck (or
// reads env.ConfigFile), lays its values over the defaults, creates the storage directory and
// checks the required keys. A storage path "~" or "~/..." is taken from the home directory.
// Every key the program reads is in KnownKeys(); others are warned about, as is a file that
// others may read while it holds the password. A key given twice is an error.
tether::Result<Config> Load();
tether::Result<Config> Load(const Environment& env);
// The same, with the warnings in `warnings` (and not in Config::Warnings), also when loading
// then fails: a mistyped key explains a missing one.
tether::Result<Config> Load(const Environment& env, std::vector<std::string>& warnings);

// Every key the program reads, dotted as in the file ("garmin.username").
std::span<const std::string_view> KnownKeys();

// Where `pacedeck init` writes: env.ConfigFile when given, else config.yaml in the home
// configuration directory (~/.pacedeck).
tether::Result<std::string> InitPath(const Environment& env);

// The required-settings check Load applies last. The AI key is not required: only the
// analysis needs it, and it says so itself.
tether::Status validateConfig(const Config& c);

}  // namespace pacedeck::config
