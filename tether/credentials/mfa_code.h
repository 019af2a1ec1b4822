#pragma once
// Where a second-factor code comes from: the environment variable TETHER_MFA_CODE, or a
// prompt on the terminal when standard input is one.

#include <functional>
#include <string>

#include "tether/credentials/environment.h"
#include "tether/errors/errors.h"

namespace tether::credentials {

inline constexpr char kMFACodeVariable[] = "TETHER_MFA_CODE";

using MFACodeSource = std::function<Result<std::string>()>;

// The code source of a program run: TETHER_MFA_CODE when set, else with `mayPrompt` and a
// terminal on standard input the prompt "MFA code: " (the code not echoed), else none (an
// empty function).
MFACodeSource MFACodeFor(const Environment& env, bool mayPrompt);

// Reads one line from the terminal on standard input after `prompt`, echo off.
Result<std::string> PromptHidden(const std::string& prompt);

}  // namespace tether::credentials
