#include "tether/sso/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace tether::sso {
namespace {

TEST(Patterns, CompileOnceAndStayTheSame) {
  for (const RE2* re : {&csrfRegex(), &titleRegex(), &ticketRegex()}) EXPECT_TRUE(re->ok());
  EXPECT_EQ(&csrfRegex(), &csrfRegex());
  EXPECT_EQ(csrfRegex().pattern(), R"re(name="_csrf"\s+value="(.+?)")re");
  EXPECT_EQ(titleRegex().pattern(), R"re(<title>(.+?)</title>)re");
  EXPECT_EQ(ticketRegex().pattern(), R"re(embed\?ticket=([^"]+)")re");
}

TEST(ExtractCSRFToken, FindsTheFirstRealField) {
  struct Case {
    const char* name;
    std::string html, want;
  } cases[] = {
      {"same line", R"(<input type="hidden" name="_csrf" value="A1b2-C3"/>)", "A1b2-C3"},
      {"value on the next line", "<input name=\"_csrf\"\r\n\t   value=\"tok\"/>", "tok"},
      {"missing field", R"(<form><input name="username"/></form>)", ""},
      {"no blank before value", R"(<input name="_csrf"value="x"/>)", ""},
      {"look-alike names first",
       R"(<input name="_csrf_old" value="old"/><input name="x_csrf" value="nope"/>)"
       R"(<div><input name="_csrf" value="real"/></div>)",
       "real"},
      {"nested quote-free value wins over a later one",
       R"(<input name="_csrf" value="first"/><input name="_csrf" value="second"/>)", "first"},
      {"bytes that are no UTF-8", "name=\"_csrf\" value=\"\xff\xfe\"", "\xff\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractCSRFToken(c.html), c.want) << c.name;
}

TEST(ExtractTitle, FirstLowerCaseTitleOnOneLine) {
  struct Case {
    const char* name;
    std::string html, want;
  } cases[] = {
      {"plain", "<html><head><title>Success</title></head>", "Success"},
      {"two titles", "<title>First</title><title>Second</title>", "First"},
      {"upper-case tags", "<TITLE>Success</TITLE>", ""},
      {"mixed-case tags", "<Title>Success</Title>", ""},
      {"across lines", "<title>Suc\ncess</title>", ""},
      {"across lines then one on a line", "<title>\nA</title><title>B</title>", "B"},
      {"MFA inside longer wording", "<title>Enter MFA code for login</title>",
       "Enter MFA code for login"},
      {"none", "<html></html>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractTitle(c.html), c.want) << c.name;
}

// Pages of 100 MB whose field never closes: nothing is found, and the matching stays linear.
TEST(Extractors, HugePagesWithAnUnclosedFieldGiveNothing) {
  const std::string filler(100 << 20, 'a');
  EXPECT_EQ(extractTitle("<title>" + filler), "");
  EXPECT_EQ(extractTicket("embed?ticket=" + filler), "");
  EXPECT_EQ(extractCSRFToken("name=\"_csrf\" value=\"" + filler), "");
}

TEST(ExtractTicket, UpToTheNextQuoteLineBreaksIncluded) {
  struct Case {
    const char* name;
    std::string html, want;
  } cases[] = {
      {"success page",
       R"(var response_url = "https:\/\/sso.example.com\/sso\/embed?ticket=ST-0123-abc-cas";)",
       "ST-0123-abc-cas"},
      {"line break inside", "embed?ticket=ST-1\n-2\"", "ST-1\n-2"},
      {"no closing quote", "embed?ticket=ST-1", ""},
      {"empty ticket", "embed?ticket=\"", ""},
      {"other parameter", "embed?service=x\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractTicket(c.html), c.want) << c.name;
}

// Megabytes of near-misses: RE2 scans in linear time, so these return at once.
TEST(Extractors, LargePagesWithoutAMatch) {
  const std::string junk(4 << 20, 'a');
  EXPECT_EQ(extractTitle("<title>" + junk), "");
  EXPECT_EQ(extractCSRFToken("name=\"_csrf\" value=\"" + junk), "");
  EXPECT_EQ(extractTicket("embed?ticket=" + junk), "");
  std::string repeated;
  for (int i = 0; i < 100000; ++i) repeated += "<title>a\n</title name=\"_csrf\" value=";
  EXPECT_EQ(extractTitle(repeated), "");
  EXPECT_EQ(extractCSRFToken(repeated), "");
  std::string tickets;
  for (int i = 0; i < 100000; ++i) tickets += "embed?ticket=embed?ticket=";
  EXPECT_EQ(extractTicket(tickets), "");
  EXPECT_EQ(extractTitle(junk + "<title>Late</title>"), "Late");
}

}  // namespace
}  // namespace tether::sso
