/*
 * Checks the generated scripts and manual page by running real tools on them as well as by
 * comparing text. A single command tree feeds all the tests. Its bash script is sourced and
 * queried for completions, both scripts get a syntax check, and the page goes through groff where
 * that is installed. Generate is held to the renderers: the file it writes must equal what the
 * matching function returns.
 */
#include "cmd/completion/completion.h"

#include <gtest/gtest.h>

#include "cmd/completion/completion_fixture.h"

namespace completion {
namespace {

using testing::names;

// A tree with the awkward parts: a quote, brackets and colons in the help texts, a value with
// choices, a path, a free value, and a subcommand that takes its parent's options.
Command awkwardTree() {
  // The same object goes into the root's options and into run's, so the two name lists are equal
  // and the manual page treats it as inherited. The lone apostrophe in the help would end a
  // single-quoted string that was not escaped.
  const Option path{.names = {"-c", "--conf"},
                    .help = "Settings file [default: ./it's.yaml]",
                    .takes_value = true,
                    .file_value = true,
                    .choices = {}};
  return Command{.name = "prog",
                 .help = "A program",
                 .options = {path},
                 .subcommands = {{.name = "run",
                                  .help = "Run it: \"now\" [or later]",
                                  .options = {{.names = {"--mode"},
                                               .help = "One of: fast, slow",
                                               .takes_value = true,
                                               .file_value = false,
                                               .choices = {"fast", "slow"}},
                                              {.names = {"--label"},
                                               .help = "Any text",
                                               .takes_value = true,
                                               .file_value = false,
                                               .choices = {}},
                                              path},
                                  .subcommands = {}},
                                 {.name = "stop", .help = "", .options = {}, .subcommands = {}}}};
}

TEST(Scripts, PassTheShellsSyntaxCheckWithAwkwardHelpTexts) {
  testing::expectValidSyntax(awkwardTree());
}

TEST(BashScript, CompletesSubcommandsOptionsAndValues) {
  // Each row holds the line typed after the program's name, words that must be offered and words
  // that must not. A trailing blank starts a new, empty word, and "=" stands apart because bash
  // splits it off. Two rows expect nothing at all: --label takes a free value, and stop has no
  // options.
  testing::expectCompletions(BashScript(awkwardTree()), "prog",
                             {
                                 {"", {"run", "stop", "-c", "--conf"}, {"--mode"}},
                                 {"run --m", {"--mode"}, {}},
                                 {"run --mode ", {"fast", "slow"}, {"--mode", "notes.json"}},
                                 {"run --mode = s", {"slow"}, {"fast"}},
                                 {"run --label ", {}, {}},
                                 {"run -c no", {"notes.json"}, {}},
                                 {"--conf = no", {"notes.json"}, {}},
                                 // The value of an option does not choose a subcommand.
                                 {"-c run --", {"--conf"}, {"--mode"}},
                                 {"stop --", {}, {}},
                             });
}

TEST(Generate, WritesTheAskedScriptAndRefusesBadArguments) {
  testsupport::TempDir dir;
  const Command tree = awkwardTree();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string written;
  };
  // An unknown format and a missing path are refused with 2 before anything is rendered. The last
  // row has valid arguments but names a directory that does not exist, so the write fails with 1.
  const std::vector<Case> cases = {
      {{"bash", dir / "t.bash"}, 0, BashScript(tree)},
      {{"zsh", dir / "_t"}, 0, ZshScript(tree)},
      {{"man", dir / "t.1"}, 0, ManPage(tree, {})},
      {{"fish", dir / "t.fish"}, 2, ""},
      {{"bash"}, 2, ""},
      {{"bash", dir / "missing/t.bash"}, 1, ""},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, since the check below expects text in err exactly when the
    // status is not 0.
    std::string err;
    EXPECT_EQ(Generate(tree, c.args, err), c.status) << c.args.front();
    EXPECT_EQ(err.empty(), c.status == 0) << err;
    if (c.status == 0) {
      EXPECT_EQ(testsupport::ReadFile(c.args[1]), c.written);
    }
  }
}

// The page names every option and subcommand, with its dashes and quotes as typed, and groff
// reads it without a warning.
TEST(ManPage, ListsEveryOptionAndSubcommandAndRendersCleanly) {
  const Command tree = awkwardTree();
  const std::string page = ManPage(
      tree, {.version = "prog 1.2", .description = {".dot first", "x"}, .seeAlso = {"b(1)"}});
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // page begins with the title line.
  EXPECT_EQ(page.rfind(".TH PROG 1 \"\" \"prog 1.2\" \"User Commands\"\n", 0), 0u) << page;
  // PATH, fast|slow and VALUE stand for the three kinds of value: a path, a list of choices and
  // free text. The "\&" shows that a paragraph starting with a dot is not taken for a request.
  for (const char* want :
       {".SH NAME\nprog \\- A program\n", "\\fB\\-c\\fR, \\fB\\-\\-conf\\fR \\fIPATH\\fR",
        "\\fB\\-\\-mode\\fR \\fIfast|slow\\fR", "\\fB\\-\\-label\\fR \\fIVALUE\\fR", ".SS run\n",
        ".SS stop\n", "\\&.dot first\n", ".SH SEE ALSO\nb(1)\n"}) {
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  }
  // The option run takes from its parent is listed once, under OPTIONS.
  EXPECT_EQ(page.find("\\-\\-conf"), page.rfind("\\-\\-conf"));

  // The text checks above have already run by now, so a machine without groff skips only the
  // rendering.
  if (testing::runShell("command -v groff").status != 0) GTEST_SKIP() << "groff missing";
  testsupport::TempDir dir;
  std::string err;
  const ManInfo info{.version = "prog 1.2", .description = {}, .seeAlso = {}};
  ASSERT_EQ(Generate(tree, {"man", dir / "prog.1"}, err, info), 0) << err;
  // -z suppresses the formatted page and -ww turns on all warnings, so whatever arrives in the
  // output is a complaint.
  const auto r = testing::runShell("groff -man -ww -z -Tutf8 '" + (dir / "prog.1") + "' 2>&1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // col -b drops the backspace sequences that terminal output can use for bold, leaving text that
  // can be searched. The dashes must come out as typed, without roff's escapes.
  const auto text = testing::runShell("groff -man -Tutf8 '" + (dir / "prog.1") + "' | col -b");
  EXPECT_NE(text.out.find("-c, --conf PATH"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Settings file [default: ./it's.yaml]"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace completion
