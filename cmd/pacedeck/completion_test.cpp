/*
 * Checks that the completion scripts and the manual page agree with the parser. The help text that
 * Run prints serves as the reference, and the tree from CompletionTree and the texts generated
 * from it are compared against it. Another test asks the bash script for completions of partly
 * typed lines. The last one installs a build into a temporary folder and compares the files there
 * with freshly generated ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cmd/completion/completion_fixture.h"
#include "cmd/pacedeck/app.h"

namespace pacedeck::cmd {
namespace {

using completion::testing::matches;
using completion::testing::names;
using completion::testing::optionWords;
using completion::testing::runShell;

// Gives back only what was printed to `out`; status and errors are dropped. Run is called with its
// default actions, so this is meant for argument lists that ask for help and start no action.
std::string help(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Run(args, out, err);
  return out.str();
}

// The help texts are printed by the parser from the same definitions; the tree offers every
// subcommand and option they list, and each subcommand also the root's --config it takes.
TEST(Completion, OffersEverySubcommandAndOptionOfTheHelp) {
  const auto tree = CompletionTree();
  const std::string rootHelp = help({"--help"});
  // The heading is accepted in either spelling. Searching from there on keeps the text above the
  // list of subcommands out of the match.
  const size_t heading = rootHelp.find("Subcommands:") != std::string::npos
                             ? rootHelp.find("Subcommands:")
                             : rootHelp.find("SUBCOMMANDS:");
  ASSERT_NE(heading, std::string::npos) << rootHelp;
  const auto subs = matches(rootHelp.substr(heading), R"(^  ([a-z]+)\b)");
  // The sets must be equal, so a subcommand missing on either side fails. The options below are
  // checked in one direction only, because a subcommand's tree also holds root options that its
  // own help need not list.
  std::set<std::string> treeSubs;
  for (const auto& s : tree.subcommands) treeSubs.insert(s.name);
  EXPECT_EQ(treeSubs, subs);
  for (const auto& word : optionWords(rootHelp)) EXPECT_TRUE(names(tree).count(word)) << word;

  const std::string bash = completion::BashScript(tree), zsh = completion::ZshScript(tree);
  for (const auto& sub : tree.subcommands) {
    for (const auto& word : optionWords(help({sub.name, "--help"})))
      EXPECT_TRUE(names(sub).count(word)) << sub.name << " " << word;
    EXPECT_TRUE(names(sub).count("--config")) << sub.name;
    EXPECT_NE(zsh.find("'" + sub.name + ":"), std::string::npos) << sub.name;
    // Looks for the subcommand's branch in the bash script, a quoted name followed by a closing
    // parenthesis.
    EXPECT_NE(bash.find("'" + sub.name + "')"), std::string::npos) << sub.name;
  }
  completion::testing::expectValidSyntax(tree);

  // The manual page lists the same.
  const std::string page = completion::ManPage(tree, ManInfo());
  for (const auto& sub : tree.subcommands)
    EXPECT_NE(page.find(".SS " + sub.name + "\n"), std::string::npos) << sub.name;
  for (const auto& word : optionWords(rootHelp)) {
    std::string escaped;
    // The page writes each hyphen as \- in roff, so --config has to be looked up as \-\-config
    // between the bold marks.
    for (char c : word) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find("\\fB" + escaped + "\\fR"), std::string::npos) << word;
  }
}

TEST(Completion, BashOffersEachSubcommandItsOwnOptions) {
  // Each row holds the typed line, the words that must be offered and the words that must not. In
  // the row with "--config = x" the equals sign is a word of its own, since bash by default splits
  // --config=x that way.
  completion::testing::expectCompletions(
      completion::BashScript(CompletionTree()), "pacedeck",
      {
          {"", {"sync", "tui", "analyze", "login", "init", "help", "--config"}, {"--all"}},
          {"sync --", {"--all", "--config", "--help"}, {"--refresh", "--ticket"}},
          {"analyze --r", {"--refresh"}, {}},
          {"--config no", {"notes.json"}, {}},
          // A value that spells a subcommand's name does not choose that subcommand.
          {"--config sync --", {"--config", "--version"}, {"--all"}},
          {"--config = x login --", {"--ticket"}, {"--all"}},
          {"login --ticket ", {}, {}},
      });
}

// The installed tree: both programs in bin and the scripts the build made beside them, the
// same as the generators write.
TEST(Completion, InstallPutsTheScriptsWhereTheShellsLook) {
  const char* build = std::getenv("PACEDECK_BUILD_DIR");
  // The test needs a finished build to install from, so it is skipped when the variable does not
  // name one.
  if (build == nullptr) GTEST_SKIP() << "PACEDECK_BUILD_DIR is not set";
  testsupport::TempDir prefix;
  // Error output is merged into r.out, so a failed install shows its reason in the assertion
  // below.
  const auto r = runShell("cmake --install '" + std::string(build) + "' --prefix '" +
                          prefix.path() + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto tree = CompletionTree();
  // pacedeck's files are compared in full, so a script left over from an older command tree fails.
  // The files of tether are only checked for a telltale line.
  EXPECT_EQ(testsupport::ReadFile(prefix / "share/bash-completion/completions/pacedeck"),
            completion::BashScript(tree));
  EXPECT_EQ(testsupport::ReadFile(prefix / "share/zsh/site-functions/_pacedeck"),
            completion::ZshScript(tree));
  EXPECT_NE(testsupport::ReadFile(prefix / "share/bash-completion/completions/tether")
                .find("complete -F _tether_complete tether"),
            std::string::npos);
  // The line must come first in the file, because zsh's completion system reads the #compdef tag
  // from the first line.
  EXPECT_EQ(testsupport::ReadFile(prefix / "share/zsh/site-functions/_tether")
                .rfind("#compdef tether\n", 0),
            0u);
  EXPECT_EQ(testsupport::ReadFile(prefix / "share/man/man1/pacedeck.1"),
            completion::ManPage(tree, ManInfo()));
  EXPECT_EQ(testsupport::ReadFile(prefix / "share/man/man1/tether.1").rfind(".TH TETHER 1 ", 0),
            0u);
  for (const char* program : {"bin/pacedeck", "bin/tether"})
    EXPECT_EQ(runShell("test -x '" + (prefix / program) + "'").status, 0) << program;
}

}  // namespace
}  // namespace pacedeck::cmd
