/*
 * Creates the user's first config file. RunInit refuses when the file is there already, asks for
 * the e-mail and password if there is a terminal, writes the filled template and then names the
 * keys still missing. The questions go through InitPrompts, so the same steps run with a real
 * terminal, with scripted answers or with none.
 */
#include "cmd/pacedeck/init.h"

#include <unistd.h>

#include <iostream>

#include "internal/config/template.h"
#include "tether/credentials/mfa_code.h"

namespace pacedeck::cmd {
namespace {

// Text of nothing but white space comes back empty, which the e-mail loop takes as no answer.
std::string trimmed(std::string s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

InitPrompts TerminalPrompts() {
  InitPrompts p;
  p.terminal = ::isatty(STDIN_FILENO) != 0;
  p.line = [](const std::string& prompt) -> std::optional<std::string> {
    std::cout << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  };
  // Every failure to read, the end of input included, counts as an empty password, so unlike at
  // the e-mail prompt the file is still written.
  p.hidden = [](const std::string& prompt) -> std::optional<std::string> {
    auto got = tether::credentials::PromptHidden(prompt);
    // An empty answer is a choice here (fill it in later), not a failure.
    if (!got) return std::string();
    return *got;
  };
  return p;
}

int RunInit(std::ostream& out, const config::Environment& env, const InitPrompts& prompts) {
  auto path = config::InitPath(env);
  if (!path) {
    out << "Error: " << path.error().Text() << "\n";
    return 1;
  }
  // Tested before the questions, so nobody types a password in vain. access follows links, so a
  // link to a missing target passes here and it is WriteNewConfig that refuses it.
  if (::access(path->c_str(), F_OK) == 0) {
    out << "Error: " << *path << " exists already; it is left as it is (edit it, or remove it "
        << "and run `pacedeck init` again)\n";
    return 1;
  }
  std::string email;
  std::string password;
  if (prompts.terminal && prompts.line) {
    // Empty answers leave the keys to fill in later; the end of input (ctrl+d) is a no.
    for (int tries = 0; tries < 3 && email.empty(); ++tries) {
      auto typed = prompts.line("Garmin Connect e-mail: ");
      if (!typed) {
        out << "\nNothing written.\n";
        return 1;
      }
      email = trimmed(*typed);
    }
    // After three empty answers there is no e-mail; the password is then not asked for and the
    // template is written with both left open.
    if (!email.empty() && prompts.hidden) {
      if (auto typed = prompts.hidden("Password (not shown; empty: fill it in later): ")) {
        // Kept as typed, not trimmed, since spaces may belong to a password.
        password = *typed;
      }
    }
  }
  if (auto st = config::WriteNewConfig(*path, config::Template(email, password)); !st) {
    out << "Error: " << st.error().Text() << "\n";
    return 1;
  }
  out << "Wrote " << *path << " (readable by you only).\n";
  std::string missing;
  if (email.empty())
    missing = "garmin.username and garmin.password";
  else if (password.empty())
    missing = "garmin.password";
  if (!missing.empty())
    out << "Fill in " << missing << " there, then run `pacedeck sync`.\n";
  else
    out << "Next: `pacedeck sync` fetches your activities.\n";
  out << "For the AI analysis also set openrouter.apikey.\n";
  return 0;
}

}  // namespace pacedeck::cmd
