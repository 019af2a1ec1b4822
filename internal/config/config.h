#pragma once
// Settings of pacedeck, read from "config.yaml".

#include <functional>
#include <string>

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

struct Config {
  GarminConfig Garmin;
  OpenRouterConfig OpenRouter;
  std::string StoragePath;
};

inline constexpr const char* kDefaultModel = "deepseek/deepseek-r1-0528";
inline constexpr const char* kDefaultBaseURL = "https://openrouter.ai/api/v1";

// Where Load looks: the process's HOME and working directory, replaceable in tests.
struct Environment {
  // The user's home directory, or empty when it is not known.
  std::function<std::string()> HomeDir;
  // The working directory, against which relative directories are taken.
  std::function<std::string()> WorkingDir;
};
Environment SystemEnvironment();

// Finds config.yaml in the working directory, then in ~/.pacedeck, then in ./.pacedeck, lays
// its values over the defaults, creates the storage directory and checks the required keys.
tether::Result<Config> Load();
tether::Result<Config> Load(const Environment& env);

// The required-settings check Load applies last.
tether::Status validateConfig(const Config& c);

}  // namespace pacedeck::config
