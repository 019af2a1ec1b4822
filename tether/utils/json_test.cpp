#include "tether/utils/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tether::json {
namespace {

TEST(JsonNumber, ShortestFormWithExponentOnlyOutsidePlainRange) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {5000, "5000"},          {12.5, "12.5"},       {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},               {1e21, "1e+21"},
      {1e-6, "0.000001"},      {1e-7, "1e-7"},       {-1.5e-7, "-1.5e-7"},
      {123456789012345683968.0, "123456789012345680000"},
      {1.2345e25, "1.2345e+25"}, {0, "0"},           {-2.5, "-2.5"},
      {95.9, "95.9"},          {2.5, "2.5"},         {1e100, "1e+100"}, {-0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v), c.want) << c.v;
}

TEST(JsonQuote, EscapesHtmlControlAndBadUtf8) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"\\", R"("q\"\\")"},
      {"\n\t\r\x01", R"("\n\t\r\u0001")"},
      {"caf\xC3\xA9 \xE2\x96\x87", "\"caf\xC3\xA9 \xE2\x96\x87\""},
      {"bad\xFF", R"("bad\ufffd")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(JsonWriter, IndentedLayout) {
  Writer w(true);
  w.BeginObject().Field("a", int64_t{1}).Key("b").BeginArray().Int(1).String("x").EndArray();
  w.Key("c").BeginObject().EndObject().Key("d").BeginArray().EndArray();
  w.Key("e").BeginObject().Field("f", true).EndObject().EndObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    \"x\"\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": {\n    \"f\": true\n  }\n}");
}

TEST(JsonWriter, GenericValuesSortedAndCompact) {
  auto v = Parse(R"({"zeta":1,"alpha":[1.5,null,"<"],"Mid":{"b":2,"a":1.0}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Marshal(*v), R"({"Mid":{"a":1,"b":2},"alpha":[1.5,null,"\u003c"],"zeta":1})");
}

TEST(JsonParse, FirstValueIgnoresTheRest) {
  struct Case {
    std::string body;
    bool ok;
    std::string compact;
  } cases[] = {
      {R"({"a":1} trailing junk)", true, R"({"a":1})"},
      {R"(  [1,2]{"x":)", true, "[1,2]"},
      {R"("str\"}" rest)", true, R"("str\"}")"},
      {"null", true, "null"},
      {"42 43", true, "42"},
      {"", false, ""},
      {"   ", false, ""},
      {R"({"a":)", false, ""},
      {R"({"a":1)", false, ""},
      {"<html>", false, ""},
      {"{\"name\":\"bad\xFF\"}", true, "{\"name\":\"bad\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    auto v = ParseFirst(c.body);
    EXPECT_EQ(v.has_value(), c.ok) << c.body;
    if (v && c.ok) {
      EXPECT_EQ(Marshal(*v), c.compact);
    }
  }
  EXPECT_EQ(ParseFirst("").error().Text(), "unexpected end of JSON input");
  EXPECT_FALSE(Parse(R"({"a":1} x)"));
}

TEST(JsonParse, DeepNestingIsRefusedNotOverflowed) {
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseFirst(deep));
  deep += std::string(100000, ']');
  EXPECT_FALSE(ParseFirst(deep));
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(ParseFirst(ok));
}

// Answers of 100 MB that never complete are refused, not held in a half-built value.
TEST(JsonParse, HugeUnfinishedBodiesAreRefused) {
  constexpr size_t kSize = 100 << 20;
  for (const std::string& body :
       {std::string(kSize, '['), "\"" + std::string(kSize, 'a'), "[" + std::string(kSize, ' ')}) {
    EXPECT_FALSE(ParseFirst(body));
    EXPECT_FALSE(Parse(body));
  }
}

TEST(JsonParse, DepthLimitIsTheSameOnEveryPath) {
  const auto nested = [](int depth, std::string_view inner) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_TRUE(ParseFirst(nested(kMaxDepth, "1")));
  EXPECT_TRUE(ParseFirst(nested(kMaxDepth, "\"bad\xFF\"")));  // repaired, still within
  EXPECT_TRUE(ParseFirst(R"({"a":)" + nested(kMaxDepth - 1, "") + "}"));
  for (const std::string& deep :
       {nested(kMaxDepth + 1, ""), nested(kMaxDepth + 1, "\"bad\xFF\""),
        R"({"a":)" + nested(kMaxDepth, "") + "}"}) {
    auto v = ParseFirst(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "invalid JSON: exceeded max depth of 512");
  }
}

TEST(JsonParse, FirstValueKeepsNumberKindsAndTheLastOfRepeatedKeys) {
  auto v = ParseFirst(R"({"neg":-1,"pos":1,"frac":1.0,"big":18446744073709551616,"k":1,"k":[2]})");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["neg"].is_number_integer() && !(*v)["neg"].is_number_unsigned());
  EXPECT_TRUE((*v)["pos"].is_number_unsigned());
  EXPECT_TRUE((*v)["frac"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_EQ(Marshal((*v)["k"]), "[2]");
}

TEST(JsonParse, FirstValueErrorTextsCountFromTheValue) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"  {\"a\":tru}",
       "invalid JSON: parse error at line 1, column 9: syntax error while parsing value - "
       "invalid literal; last read: '\"a\":tru}'"},
      {"\n\n  [1,2,,3]",
       "invalid JSON: parse error at line 1, column 6: syntax error while parsing value - "
       "unexpected ','; expected '[', '{', or a literal"},
      {"{\"a\":1]",
       "invalid JSON: parse error at line 1, column 7: syntax error while parsing object - "
       "unexpected ']'; expected '}'"},
      {"[\"bad\xFF\", 1", "unexpected end of JSON input"},
      {"{\"a\" 1", "unexpected end of JSON input"},
      {"[1e400]", "invalid JSON: number overflow parsing '1e400'"},
  };
  for (const auto& c : cases) {
    auto v = ParseFirst(c.body);
    ASSERT_FALSE(v) << c.body;
    EXPECT_EQ(v.error().Text(), c.want);
  }
}

// The events ScanFirst passes on, as text.
struct Transcript final : Handler {
  std::string text;
  const char* stopAtKey = nullptr;
  bool add(std::string_view s) {
    if (!text.empty()) text += ' ';
    text += s;
    return true;
  }
  bool Null() override { return add("null"); }
  bool Bool(bool v) override { return add(v ? "true" : "false"); }
  bool Int(int64_t v) override { return add("i" + std::to_string(v)); }
  bool Uint(uint64_t v) override { return add("u" + std::to_string(v)); }
  bool Double(double v) override { return add("d" + FormatNumber(v)); }
  bool String(std::string_view s) override { return add(Quote(s)); }
  bool BeginObject() override { return add("{"); }
  bool Key(std::string_view k) override { return k != (stopAtKey ? stopAtKey : "") && add(k); }
  bool EndObject() override { return add("}"); }
  bool BeginArray() override { return add("["); }
  bool EndArray() override { return add("]"); }
};

TEST(JsonScanFirst, PassesTheFirstValuesEventsInDocumentOrder) {
  Transcript t;
  ASSERT_TRUE(ScanFirst(" {\"b\":[1,-2,2.5,null,true],\"a\":{\"x\":\"\\u00e9<\"},\"b\":0} {junk", t));
  EXPECT_EQ(t.text, "{ b [ u1 i-2 d2.5 null true ] a { x \"\xC3\xA9\\u003c\" } b u0 }");
}

TEST(JsonScanFirst, LeavesToParseFirstWhatItCannotReadAsIs) {
  const std::string tooDeep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  const std::string cases[] = {
      "42", "\"text\"", "null", "", "   ", "{\"a\":tru}", "{\"a\":1", "[1,]",
      "{\"n\":\"bad\xFF\"}",  // ParseFirst repairs it
      tooDeep,
  };
  for (const auto& body : cases) {
    Transcript t;
    EXPECT_FALSE(ScanFirst(body, t)) << body;
  }
  Transcript stops;
  stops.stopAtKey = "b";
  EXPECT_FALSE(ScanFirst(R"({"a":1,"b":2})", stops));
  EXPECT_EQ(stops.text, "{ a u1");
}

TEST(JsonFind, ExactMatchPreferredThenCaseInsensitive) {
  auto v = *Parse(R"({"Domain":"upper","domain":"exact","USERNAME":"u"})");
  EXPECT_EQ(Find(v, "domain")->get<std::string>(), "exact");
  EXPECT_EQ(Find(v, "Domain")->get<std::string>(), "upper");
  EXPECT_EQ(Find(v, "username")->get<std::string>(), "u");
  EXPECT_EQ(Find(v, "missing"), nullptr);
}

struct Rec {
  std::string name = "keep";
  int64_t id = 7;
  double dist = 1;
  bool flag = false;
  std::optional<std::string> opt;
  std::vector<std::string> list{"x"};
};

Status DecodeRec(const Value& v, Rec& r) {
  Decoder d(v, "Rec");
  d.Field("name", r.name).Field("id", r.id).Field("dist", r.dist).Field("flag", r.flag);
  d.Field("opt", r.opt).Field("list", r.list);
  return d.Finish();
}

TEST(JsonDecoder, ReadingRules) {
  Rec r;
  ASSERT_TRUE(DecodeRec(*Parse(R"({"NAME":"n","id":null,"dist":3,"unknown":[1],"Flag":true})"), r));
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.id, 7);  // null leaves the value
  EXPECT_EQ(r.dist, 3.0);
  EXPECT_TRUE(r.flag);
  EXPECT_FALSE(r.opt);
  EXPECT_EQ(r.list, std::vector<std::string>{"x"});

  Rec n;
  ASSERT_TRUE(DecodeRec(Value(), n));  // null record: nothing changes
  EXPECT_EQ(n.name, "keep");

  const char* bad[] = {R"({"id":"7"})", R"({"id":1.5})", R"({"id":18446744073709551615})",
                       R"({"name":5})", R"({"flag":"true"})", R"({"list":[1]})", R"([1])",
                       R"({"dist":"x"})"};
  for (const char* b : bad) {
    Rec x;
    auto st = DecodeRec(*Parse(b), x);
    EXPECT_FALSE(st) << b;
  }
  Rec x;
  EXPECT_EQ(DecodeRec(*Parse(R"({"id":"7"})"), x).error().Text(),
            "json: cannot unmarshal string into field Rec.id of type int64");
}

}  // namespace
}  // namespace tether::json
