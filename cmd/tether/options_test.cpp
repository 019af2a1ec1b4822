/*
 * Compares what ParseOptions and Usage return with complete expected values and starts no program.
 * Two tables drive the parser: one lists argument lists that must yield options, the other those
 * that must fail, each with its error line. A success is judged field by field against a default
 * Options adjusted by the row. Help and errors are judged by exact message, in which the usage
 * text has to appear whole, so that text is kept once and shared.
 */
#include "cmd/tether/options.h"

#include <gtest/gtest.h>

namespace tether::cli {
namespace {

// A changed help text must be changed here too, or the usage, help and error tests all fail. Only
// -days shows a numeric default. -h and -help are accepted by the parser but have no entry here.
const char kUsage[] =
    "Usage of tether:\n"
    "  -data string\n"
    "    \tData type to fetch (bodybattery, sleep, hrv, weight)\n"
    "  -date string\n"
    "    \tDate in YYYY-MM-DD format (default: yesterday)\n"
    "  -days int\n"
    "    \tNumber of days to fetch (default 1)\n"
    "  -output string\n"
    "    \tOutput file for JSON results\n"
    "  -q\n"
    "    \tQuiet: print only the result, no progress lines\n"
    "  -raw\n"
    "    \tWith -data or -stats: print the service's answers exactly as received\n"
    "  -stats string\n"
    "    \tStats type to fetch (steps, stress, hydration, intensity, sleep, hrv)\n"
    "  -ticket string\n"
    "    \tSign in with a service ticket from a browser: ST-... or the address that holds it\n"
    "  -tokens\n"
    "    \tOutput OAuth tokens in JSON format\n"
    "  -version\n"
    "    \tPrint the version and exit\n";

TEST(Usage, ListsOptionsAlphabeticallyWithDaysDefault) { EXPECT_EQ(Usage(), kUsage); }

// No arguments is a valid call, not a request for help. Empty strings stand for options that were
// not given.
TEST(ParseOptions, DefaultsWithoutArguments) {
  auto r = ParseOptions({});
  ASSERT_TRUE(r.options);
  EXPECT_FALSE(r.options->tokens);
  EXPECT_EQ(r.options->days, 1);
  EXPECT_EQ(r.options->data, "");
  EXPECT_EQ(r.options->stats, "");
  EXPECT_EQ(r.options->date, "");
  EXPECT_EQ(r.options->output, "");
}

// A boolean takes a value only after "=": "-tokens=F" is false, while "-tokens false" appears
// among the errors as a stray word. The number is read as decimal with an optional plus sign, so
// "010" gives 10, not the octal 8. "--version" is accepted even with a word behind it, which other
// options do not allow.
TEST(ParseOptions, AcceptedSpellings) {
  struct Case {
    std::vector<std::string> args;
    // Sets only the fields in which the row differs from a default Options; a lambda without
    // captures converts to this plain function pointer.
    void (*want)(Options&);
  } cases[] = {
      {{"-tokens"}, [](Options& o) { o.tokens = true; }},
      {{"--tokens"}, [](Options& o) { o.tokens = true; }},
      {{"-tokens=true"}, [](Options& o) { o.tokens = true; }},
      {{"-tokens=1"}, [](Options& o) { o.tokens = true; }},
      {{"-tokens", "-tokens=false"}, [](Options& o) { o.tokens = false; }},
      {{"-tokens=F"}, [](Options& o) { o.tokens = false; }},
      {{"-q", "-stats", "steps"},
       [](Options& o) {
         // -q consumes no argument, so "-stats" behind it is read as the next option. After
         // -output, which needs a value, the same kind of word would become the value.
         o.quiet = true;
         o.stats = "steps";
       }},
      {{"--version", "extra"}, [](Options& o) { o.version = true; }},
      {{"-days=3"}, [](Options& o) { o.days = 3; }},
      {{"-days", "3"}, [](Options& o) { o.days = 3; }},
      {{"--days=3"}, [](Options& o) { o.days = 3; }},
      {{"--days", "3650"}, [](Options& o) { o.days = 3650; }},
      {{"-days=+4"}, [](Options& o) { o.days = 4; }},
      {{"-days", "010"}, [](Options& o) { o.days = 10; }},
      {{"-data", "sleep", "-date=2024-03-05"},
       [](Options& o) {
         // Both ways of giving a value mix freely in one call: the next argument for -data, "="
         // for -date.
         o.data = "sleep";
         o.date = "2024-03-05";
       }},
      {{"-stats", "steps", "-output", "out.json"},
       [](Options& o) {
         o.stats = "steps";
         o.output = "out.json";
       }},
      // A value may itself look like an option or be empty.
      {{"-output", "-tokens"}, [](Options& o) { o.output = "-tokens"; }},
      {{"-data="}, [](Options& o) { o.data = ""; }},
      {{"-output=a=b"}, [](Options& o) { o.output = "a=b"; }},
      // The last of repeated options wins.
      {{"-data", "sleep", "-data", "hrv"}, [](Options& o) { o.data = "hrv"; }},
      {{"-days=2", "--"}, [](Options& o) { o.days = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = ParseOptions(c.args);
    // Reading an empty optional below would be undefined, so a rejected row ends the whole test
    // here, printing the parser's message.
    ASSERT_TRUE(r.options) << r.message;
    // A fresh default for each row, so nothing carries over from the row before.
    Options want;
    c.want(want);
    // The struct has no equality operator, so fields are compared one by one. A row about a field
    // not in this list needs its own line here to have an effect.
    EXPECT_EQ(r.options->tokens, want.tokens);
    EXPECT_EQ(r.options->data, want.data);
    EXPECT_EQ(r.options->stats, want.stats);
    EXPECT_EQ(r.options->date, want.date);
    EXPECT_EQ(r.options->days, want.days);
    EXPECT_EQ(r.options->output, want.output);
    EXPECT_EQ(r.options->quiet, want.quiet);
    EXPECT_EQ(r.options->version, want.version);
  }
}

TEST(ParseOptions, HelpPrintsUsageWithStatusZero) {
  // The first list spells out its type so that the other braces can be read as string vectors. The
  // last one shows that help also wins after options that parsed well.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-days", "2", "-h"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto r = ParseOptions(args);
    // Help yields no options although its status is 0, so a caller has to look at the optional,
    // not at the status, to know whether to run.
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.message, kUsage);
  }
}

// Numbers fail in three ways: "1.5" is no integer, twenty nines do not fit in 64 bits, and 3651 is
// read well but lies outside 1 to 3650. Each has its own wording.
TEST(ParseOptions, ErrorsPrintLineAndUsageWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    // Just the first line of the message. An undefined name is reported with one dash however it
    // was typed, so "--verbose=1" gives "-verbose", and quotes and line breaks inside a value
    // appear escaped.
    std::string line;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      // Names are matched in full, never by a unique prefix.
      {{"-tok"}, "flag provided but not defined: -tok"},
      {{"-Tokens"}, "flag provided but not defined: -Tokens"},
      {{"-days"}, "flag needs an argument: -days"},
      {{"-tokens", "-output"}, "flag needs an argument: -output"},
      {{"-days", "abc"}, "invalid value \"abc\" for flag -days: parse error"},
      {{"-days="}, "invalid value \"\" for flag -days: parse error"},
      {{"-days=1.5"}, "invalid value \"1.5\" for flag -days: parse error"},
      {{"-days=+-1"}, "invalid value \"+-1\" for flag -days: parse error"},
      {{"-days", " 1"}, "invalid value \" 1\" for flag -days: parse error"},
      {{"-days=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -days: value out of range"},
      // Outside one day to ten years nothing would be worth requesting.
      {{"--days", "-7"}, "invalid value \"-7\" for flag -days: must be between 1 and 3650"},
      {{"-days=0"}, "invalid value \"0\" for flag -days: must be between 1 and 3650"},
      {{"-days=3651"}, "invalid value \"3651\" for flag -days: must be between 1 and 3650"},
      {{"-days", "999999999"},
       "invalid value \"999999999\" for flag -days: must be between 1 and 3650"},
      {{"-tokens=yes"}, "invalid boolean value \"yes\" for -tokens: parse error"},
      {{"-tokens=a\"\n"}, "invalid boolean value \"a\\\"\\n\" for -tokens: parse error"},
      {{"---tokens"}, "bad flag syntax: ---tokens"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      // The tool takes no words besides its options, not even after "--".
      {{"extra", "-tokens"}, "unexpected argument: \"extra\""},
      {{"-days", "2", "extra"}, "unexpected argument: \"extra\""},
      {{"-tokens", "false"}, "unexpected argument: \"false\""},
      {{"-", "-tokens"}, "unexpected argument: \"-\""},
      {{"--", "-tokens"}, "unexpected argument: \"-tokens\""},
      // Kinds and dates are checked before anything signs in; names are exact.
      {{"-stats", "Steps"}, "invalid value \"Steps\" for flag -stats: unknown stats type"},
      {{"-data", "steps"}, "invalid value \"steps\" for flag -data: unknown data type"},
      {{"-data", "hrv", "-stats", "bogus"},
       "invalid value \"bogus\" for flag -stats: unknown stats type"},
      {{"-stats", "steps", "-date", "2024-2-5"},
       "invalid value \"2024-2-5\" for flag -date: parsing time \"2024-2-5\" as \"2006-01-02\": "
       "does not match the layout"},
      {{"-data", "sleep", "-date=2024-02-30"},
       "invalid value \"2024-02-30\" for flag -date: parsing time \"2024-02-30\" as "
       "\"2006-01-02\": day out of range"},
      // The answers as received are those of a data or statistics request.
      {{"-raw"}, "flag -raw needs -data or -stats"},
      {{"-raw", "-tokens"}, "flag -raw needs -data or -stats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = ParseOptions(c.args);
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.exit_status, 2);
    // Exact equality also proves that one error is reported, not a list, and that the usage
    // follows directly on the next line.
    EXPECT_EQ(r.message, c.line + "\n" + kUsage);
  }
}

}  // namespace
}  // namespace tether::cli
