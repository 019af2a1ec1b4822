#pragma once
// For the completion tests: running a shell, sourcing a bash completion script and asking it
// for the words that complete a line, and the names a command tree offers.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/completion/completion.h"
#include "testing/support/files.h"

namespace completion::testing {

struct Ran {
  int status = -1;
  std::string out;
};

inline Ran runShell(const std::string& command) {
  Ran r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  const std::regex re(pattern, std::regex::multiline);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.insert((*it)[1]);
  return out;
}

// The option names and subcommands the programs print in their own help, which their parsers
// produce from the same definitions; the completion must offer each of them.
// Option names as a program's help text prints them ("-h,--help", "  -data string").
inline std::set<std::string> optionWords(const std::string& help) {
  return matches(help, R"((?:^|[ ,])(--?[a-z][a-z-]*)\b)");
}

inline std::set<std::string> names(const Command& c) {
  std::set<std::string> out;
  for (const auto& o : c.options) out.insert(o.names.begin(), o.names.end());
  return out;
}

// Sources the bash script and asks its function for the words that complete `line`, what is
// typed after the program's name: words separated by blanks, "=" a word of its own as bash
// splits it, the word being completed empty when the line is empty or ends in a blank.
inline std::set<std::string> bashComplete(const std::string& script, const std::string& program,
                                          const std::string& line, const std::string& dir) {
  std::vector<std::string> words{program};
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  if (line.empty() || line.back() == ' ') words.emplace_back();
  testsupport::TempDir tmp;
  std::string driver = "source " + tmp.Write("script", script) + "\nCOMP_WORDS=(";
  for (const auto& w : words) driver += " '" + w + "'";
  driver += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\ncd '" + dir +
            "' || exit 9\n_" + program + "_complete\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const Ran r = runShell("bash --norc " + tmp.Write("driver", driver) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::set<std::string> out;
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) out.insert(l);
  return out;
}

struct CompletionCase {
  std::string line;
  std::set<std::string> offered, notOffered;  // nothing offered at all when `offered` is empty
};

// Runs the cases against `script` from a directory holding one file, notes.json.
inline void expectCompletions(const std::string& script, const std::string& program,
                              const std::vector<CompletionCase>& cases) {
  testsupport::TempDir dir;
  dir.Write("notes.json", "{}");
  for (const auto& c : cases) {
    const auto got = bashComplete(script, program, c.line, dir.path());
    for (const auto& w : c.offered)
      EXPECT_TRUE(got.count(w)) << program << " " << c.line << ": " << w;
    for (const auto& w : c.notOffered)
      EXPECT_FALSE(got.count(w)) << program << " " << c.line << ": " << w;
    if (c.offered.empty()) {
      EXPECT_TRUE(got.empty()) << program << " " << c.line;
    }
  }
}

// bash -n accepts the bash script, and zsh -n the zsh one where zsh is installed.
inline void expectValidSyntax(const Command& tree) {
  testsupport::TempDir dir;
  const Ran bash =
      runShell("bash -n " + dir.Write(tree.name + ".bash", BashScript(tree)) + " 2>&1");
  EXPECT_EQ(bash.status, 0) << tree.name << ": " << bash.out;
  if (runShell("command -v zsh >/dev/null 2>&1").status == 0) {
    const Ran zsh = runShell("zsh -n " + dir.Write("_" + tree.name, ZshScript(tree)) + " 2>&1");
    EXPECT_EQ(zsh.status, 0) << tree.name << ": " << zsh.out;
  }
}

}  // namespace completion::testing
