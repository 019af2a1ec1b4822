#include "tether/utils/form.h"

#include <gtest/gtest.h>

namespace tether::utils {
namespace {

TEST(FormEncode, SpaceAsPlusAndPairsSortedByName) {
  EXPECT_EQ(FormEscape("a b+c/d=e&f~g-h.i_j\xc3\xa9"), "a+b%2Bc%2Fd%3De%26f~g-h.i_j%C3%A9");
  Values v;
  v["service"] = {"https://sso.example.com/sso/embed"};
  v["id"] = {"gauth-widget"};
  v["embedWidget"] = {"true"};
  v["_csrf"] = {"x y"};
  v["multi"] = {"2", "1"};
  EXPECT_EQ(FormEncode(v),
            "_csrf=x+y&embedWidget=true&id=gauth-widget&multi=2&multi=1&service=https%3A%2F%"
            "2Fsso.example.com%2Fsso%2Fembed");
  EXPECT_EQ(FormEncode({}), "");
}

TEST(FormUnescape, DecodesPlusAndEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""}, {"a+b", "a b"}, {"%2B%2b", "++"}, {"%C3%A9", "\xc3\xa9"}, {"100%25", "100%"},
  };
  for (const auto& c : cases) {
    auto got = FormUnescape(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(FormUnescape, MalformedEscapeNamesItInQuotes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"%zz", R"(invalid URL escape "%zz")"},       {"ab%4", R"(invalid URL escape "%4")"},
      {"ab%", R"(invalid URL escape "%")"},         {"%4g%zz", R"(invalid URL escape "%4g")"},
      {"%\x01z", R"(invalid URL escape "%\x01z")"},
  };
  for (const auto& c : cases) {
    auto got = FormUnescape(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(ParseForm, PiecesNamesAndRepeats) {
  auto v = ParseForm("&a=1&&b&c=x+y=z&a=2&=lone");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ((*v)["b"], (std::vector<std::string>{""}));
  EXPECT_EQ(Get(*v, "c"), "x y=z");
  EXPECT_EQ(Get(*v, ""), "lone");
  EXPECT_EQ(Get(*v, "missing"), "");
  EXPECT_EQ(v->size(), 4U);
}

TEST(ParseForm, FirstMalformedEscapeFailsTheWholeText) {
  for (const char* in : {"a=%zz&b=1", "a=1&%zz=2"}) {
    auto v = ParseForm(in);
    ASSERT_FALSE(v) << in;
    EXPECT_EQ(v.error().Text(), R"(invalid URL escape "%zz")");
  }
}

// An answer of 100 MB whose last escape is cut off is refused with that escape alone.
TEST(ParseForm, HugeBodyWithAnEscapeCutOffAtTheEnd) {
  auto cut = ParseForm("a=" + std::string(100 << 20, 'b') + "%4");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Text(), R"(invalid URL escape "%4")");
}

}  // namespace
}  // namespace tether::utils
