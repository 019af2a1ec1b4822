#include "tether/utils/printable.h"

#include <gtest/gtest.h>

namespace tether::utils {
namespace {

TEST(ReplaceControls, NothingThatSteersATerminalOrStartsALineIsLeft) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Morning Run", "Morning Run"},
      {"Caf\xC3\xA9 \xE2\x9A\xA0\xEF\xB8\x8F", "Caf\xC3\xA9 \xE2\x9A\xA0\xEF\xB8\x8F"},
      {"x\ny\rz\tw", "x y z w"},
      {"\x1b[31mRED\x1b[0m", "\xEF\xBF\xBD[31mRED\xEF\xBF\xBD[0m"},
      {"bell\x07 del\x7F", "bell\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"csi\xC2\x9B"
       "2J",
       "csi\xEF\xBF\xBD"
       "2J"},  // C1 as UTF-8
      {"raw\x9B"
       "2J",
       "raw\xEF\xBF\xBD"
       "2J"},                                          // C1 as a raw byte
      {"sep\xE2\x80\xA8line", "sep\xEF\xBF\xBDline"},  // U+2028
      {std::string("nul\0byte", 8),
       "nul\xEF\xBF\xBD"
       "byte"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceControls(c.in), c.want) << c.in;
  EXPECT_EQ(ReplaceControls("a\x1b"
                            "b\nc",
                            "-"),
            "a-b c");
}

}  // namespace
}  // namespace tether::utils
