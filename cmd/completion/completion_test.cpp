#include "cmd/completion/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/pacedeck/app.h"
#include "cmd/tether/options.h"
#include "testing/support/files.h"

namespace completion {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran runShell(const std::string& command) {
  Ran r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  const std::regex re(pattern, std::regex::multiline);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.insert((*it)[1]);
  return out;
}

// The option names and subcommands the programs print in their own help, which their parsers
// produce from the same definitions; the completion must offer each of them.
std::set<std::string> tetherHelpWords() { return matches(tether::cli::Usage(), R"(^  (-\w+))"); }

std::string pacedeckHelp(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  pacedeck::cmd::Run(args, out, err);
  return out.str();
}

std::set<std::string> optionWords(const std::string& help) {
  return matches(help, R"((?:^|[ ,])(--?[a-z][a-z-]*)\b)");
}

std::set<std::string> names(const Command& c) {
  std::set<std::string> out;
  for (const auto& o : c.options) out.insert(o.names.begin(), o.names.end());
  return out;
}

TEST(CompletionTree, TetherOffersEveryOptionOfItsUsage) {
  const Command tree = tether::cli::CompletionTree();
  const std::set<std::string> offered = names(tree);
  const std::string bash = BashScript(tree), zsh = ZshScript(tree);
  ASSERT_FALSE(tetherHelpWords().empty());
  for (const auto& word : tetherHelpWords()) {
    EXPECT_TRUE(offered.count(word)) << word;
    EXPECT_NE(bash.find(word), std::string::npos) << word;
    EXPECT_NE(zsh.find("'" + word), std::string::npos) << word;
  }
}

TEST(CompletionTree, PacedeckOffersEverySubcommandAndOptionOfItsHelp) {
  const Command tree = pacedeck::cmd::CompletionTree();
  const std::string rootHelp = pacedeckHelp({"--help"});
  const auto subs = matches(rootHelp.substr(rootHelp.find("SUBCOMMANDS:") == std::string::npos
                                                ? rootHelp.find("Subcommands:")
                                                : rootHelp.find("SUBCOMMANDS:")),
                            R"(^  ([a-z]+)\b)");
  ASSERT_FALSE(subs.empty()) << rootHelp;
  std::set<std::string> treeSubs;
  for (const auto& s : tree.subcommands) treeSubs.insert(s.name);
  EXPECT_EQ(treeSubs, subs);
  for (const auto& word : optionWords(rootHelp)) EXPECT_TRUE(names(tree).count(word)) << word;

  const std::string bash = BashScript(tree), zsh = ZshScript(tree);
  for (const auto& sub : tree.subcommands) {
    const std::string help = pacedeckHelp({sub.name, "--help"});
    // Each subcommand's own help lists its options and, as it falls through, the root's.
    for (const auto& word : optionWords(help))
      EXPECT_TRUE(names(sub).count(word)) << sub.name << " " << word;
    EXPECT_TRUE(names(sub).count("--config")) << sub.name;
    EXPECT_NE(zsh.find(sub.name + ":"), std::string::npos) << sub.name;
    EXPECT_NE(bash.find("'" + sub.name + "')"), std::string::npos) << sub.name;
  }
}

// Sources the bash script and asks its function for the words that complete `line`, what is
// typed after the program's name: words separated by blanks, "=" a word of its own as bash
// splits it, the word being completed empty when the line is empty or ends in a blank.
std::set<std::string> bashComplete(const std::string& script, const std::string& program,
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

TEST(BashScript, CompletesAsTheDefinitionsSay) {
  testsupport::TempDir dir;
  dir.Write("notes.json", "{}");
  const std::string tetherScript = BashScript(tether::cli::CompletionTree());
  const std::string pacedeckScript = BashScript(pacedeck::cmd::CompletionTree());
  struct Case {
    std::string program, line;
    std::set<std::string> offered, notOffered;
  };
  const std::vector<Case> cases = {
      {"tether", "-st", {"-stats"}, {"-data"}},
      {"tether", "-data ", {"bodybattery", "sleep", "hrv", "weight"}, {"steps", "-days"}},
      {"tether", "-stats = hy", {"hydration"}, {"hrv"}},  // -stats=hy
      {"tether", "-stats = ", {"steps", "intensity"}, {"weight"}},
      {"tether", "-output no", {"notes.json"}, {}},
      {"tether", "-days ", {}, {"-days", "notes.json"}},
      {"pacedeck", "", {"sync", "tui", "analyze", "login", "help", "--config"}, {"--all"}},
      {"pacedeck", "sync --", {"--all", "--config", "--help"}, {"--refresh", "--ticket"}},
      {"pacedeck", "analyze --r", {"--refresh"}, {}},
      {"pacedeck", "--config no", {"notes.json"}, {}},
      // A value that spells a subcommand's name does not choose that subcommand.
      {"pacedeck", "--config sync --", {"--config", "--version"}, {"--all"}},
      {"pacedeck", "--config = x login --", {"--ticket"}, {"--all"}},
      {"pacedeck", "login --ticket ", {}, {"--ticket", "sync"}},
  };
  for (const auto& c : cases) {
    const auto got = bashComplete(c.program == "tether" ? tetherScript : pacedeckScript, c.program,
                                  c.line, dir.path());
    for (const auto& w : c.offered)
      EXPECT_TRUE(got.count(w)) << c.program << " " << c.line << ": " << w;
    for (const auto& w : c.notOffered)
      EXPECT_FALSE(got.count(w)) << c.program << " " << c.line << ": " << w;
    if (c.offered.empty()) {
      EXPECT_TRUE(got.empty()) << c.program << " " << c.line;
    }
  }
}

TEST(Scripts, PassTheShellsSyntaxCheck) {
  testsupport::TempDir dir;
  const bool haveZsh = runShell("command -v zsh >/dev/null 2>&1").status == 0;
  for (const Command& tree : {tether::cli::CompletionTree(), pacedeck::cmd::CompletionTree()}) {
    const Ran bash =
        runShell("bash -n " + dir.Write(tree.name + ".bash", BashScript(tree)) + " 2>&1");
    EXPECT_EQ(bash.status, 0) << tree.name << ": " << bash.out;
    if (haveZsh) {
      const Ran zsh = runShell("zsh -n " + dir.Write("_" + tree.name, ZshScript(tree)) + " 2>&1");
      EXPECT_EQ(zsh.status, 0) << tree.name << ": " << zsh.out;
    }
  }
}

TEST(Generate, WritesTheAskedScriptAndRefusesBadArguments) {
  testsupport::TempDir dir;
  const Command tree = tether::cli::CompletionTree();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string written;
  };
  const std::vector<Case> cases = {
      {{"bash", dir / "t.bash"}, 0, BashScript(tree)},
      {{"zsh", dir / "_t"}, 0, ZshScript(tree)},
      {{"fish", dir / "t.fish"}, 2, ""},
      {{"bash"}, 2, ""},
      {{"bash", dir / "missing/t.bash"}, 1, ""},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(Generate(tree, c.args, err), c.status) << c.args.front();
    EXPECT_EQ(err.empty(), c.status == 0) << err;
    if (c.status == 0) {
      EXPECT_EQ(testsupport::ReadFile(c.args[1]), c.written);
    }
  }
}

// The installed tree: the programs in bin and the scripts the build made beside them, the same
// as the generators write.
TEST(Install, PutsTheScriptsWhereTheShellsLook) {
  const char* build = std::getenv("PACEDECK_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "PACEDECK_BUILD_DIR is not set";
  testsupport::TempDir prefix;
  const Ran r = runShell("cmake --install '" + std::string(build) + "' --prefix '" + prefix.path() +
                         "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Command& tree : {tether::cli::CompletionTree(), pacedeck::cmd::CompletionTree()}) {
    EXPECT_EQ(testsupport::ReadFile(prefix / ("share/bash-completion/completions/" + tree.name)),
              BashScript(tree));
    EXPECT_EQ(testsupport::ReadFile(prefix / ("share/zsh/site-functions/_" + tree.name)),
              ZshScript(tree));
    EXPECT_EQ(runShell("test -x '" + (prefix / ("bin/" + tree.name)) + "'").status, 0);
  }
}

}  // namespace
}  // namespace completion
