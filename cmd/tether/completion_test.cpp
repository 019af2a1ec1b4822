#include <gtest/gtest.h>

#include "cmd/completion/completion_fixture.h"
#include "cmd/tether/options.h"

namespace tether::cli {
namespace {

using completion::testing::matches;
using completion::testing::names;

// The usage is printed from the same option table; every option it lists must be offered.
TEST(Completion, OffersEveryOptionOfTheUsage) {
  const auto tree = CompletionTree();
  const std::string bash = completion::BashScript(tree), zsh = completion::ZshScript(tree);
  const auto usage = matches(Usage(), R"(^  (-\w+))");
  ASSERT_FALSE(usage.empty());
  for (const auto& word : usage) {
    EXPECT_TRUE(names(tree).count(word)) << word;
    EXPECT_NE(bash.find(word), std::string::npos) << word;
    EXPECT_NE(zsh.find("'" + word), std::string::npos) << word;
  }
  completion::testing::expectValidSyntax(tree);

  // The manual page lists them too, each with its help text, and the kinds -data takes.
  const std::string page = completion::ManPage(tree, ManInfo());
  for (const auto& word : usage) {
    EXPECT_NE(page.find("\\fB\\" + word + "\\fR"), std::string::npos) << word;
  }
  EXPECT_NE(page.find("\\fIbodybattery|sleep|hrv|weight\\fR"), std::string::npos) << page;
  EXPECT_NE(page.find("Number of days to fetch"), std::string::npos);
}

TEST(Completion, BashOffersTheKindsAndFilesTheOptionsTake) {
  completion::testing::expectCompletions(
      completion::BashScript(CompletionTree()), "tether",
      {
          {"-st", {"-stats"}, {"-data"}},
          {"-data ", {"bodybattery", "sleep", "hrv", "weight"}, {"steps", "-days"}},
          {"-stats = hy", {"hydration"}, {"hrv"}},  // -stats=hy
          {"-stats = ", {"steps", "intensity"}, {"weight"}},
          {"-output no", {"notes.json"}, {}},
          {"-days ", {}, {}},
      });
}

}  // namespace
}  // namespace tether::cli
