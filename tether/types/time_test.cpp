#include "tether/types/time.h"

#include <gtest/gtest.h>

#include "tether/types/custom_time.h"

namespace tether::types {
namespace {

TEST(TimeFormat, RFC3339TrimsFractionAndKeepsOffset) {
  Time t;
  ASSERT_TRUE(Time::FromCivil(2024, 3, 5, 7, 15, 0, 500000000, 2 * 3600, t));
  EXPECT_EQ(t.RFC3339(), "2024-03-05T07:15:00.5+02:00");
  EXPECT_EQ(t.UTC().RFC3339(), "2024-03-05T05:15:00.5Z");
  EXPECT_EQ(Time().RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time::FromUnix(0, 123456789, -5 * 3600 - 1800).RFC3339(),
            "1969-12-31T18:30:00.123456789-05:30");
  EXPECT_EQ(Time::FromUnix(1709622900).Format("%Y/%m/%d %H:%M:%S %a %b"),
            "2024/03/05 07:15:00 Tue Mar");
}

TEST(TimeParse, LayoutsAndRefusals) {
  struct Case {
    const char* in;
    bool ok;
    const char* utc;
  } cases[] = {
      {"2024-03-05T07:15:00Z", true, "2024-03-05T07:15:00Z"},
      {"2024-03-05T07:15:00.123456789123+01:00", true, "2024-03-05T06:15:00.123456789Z"},
      {"2024-03-05T07:15:00,5-02:30", true, "2024-03-05T09:45:00.5Z"},
      {"2024-03-05T07:15:00", false, ""},
      {"2024-13-05T07:15:00Z", false, ""},
      {"2024-02-30T07:15:00Z", false, ""},
      {"2024-03-05T07:60:00Z", false, ""},
      {"2024-03-05T24:00:00Z", false, ""},
      {"2024-03-05T07:15:00Zjunk", false, ""},
      {"2024-3-5T07:15:00Z", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    EXPECT_EQ(t.has_value(), c.ok) << c.in;
    if (t && c.ok) {
      EXPECT_EQ(t->UTC().RFC3339(), c.utc);
    }
  }
  EXPECT_TRUE(ParseDate("2024-02-29"));
  EXPECT_FALSE(ParseDate("2023-02-29"));
  EXPECT_FALSE(ParseDate("2024-2-5"));
  EXPECT_FALSE(ParseDate("2024-02-05x"));
}

TEST(CustomTime, ReadingRules) {
  struct Case {
    json::Value in;
    bool ok;
    const char* want;  // RFC 3339 of the stored time
  } cases[] = {
      {"2024-03-05 07:15:00", true, "2024-03-05T07:15:00Z"},
      {"2024-03-05T07:15:00.5", true, "2024-03-05T07:15:00.5Z"},
      {"2024-03-05T07:15:00+02:00", true, "2024-03-05T07:15:00+02:00"},
      {nullptr, true, "0001-01-01T00:00:00Z"},
      {"", true, "0001-01-01T00:00:00Z"},
      {"\"\"", true, "0001-01-01T00:00:00Z"},
      {"null", true, "0001-01-01T00:00:00Z"},
      {1709622900000, false, "0001-01-01T00:00:00Z"},
      {"2024-03-05T07:15:60", false, "0001-01-01T00:00:00Z"},
      {"yesterday", false, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    CustomTime ct;
    auto st = UnmarshalJSON(c.in, ct);
    EXPECT_EQ(st.has_value(), c.ok) << c.in.dump();
    EXPECT_EQ(ct.time.RFC3339(), c.want) << c.in.dump();
  }
  CustomTime ct;
  ASSERT_TRUE(UnmarshalJSON("2024-03-05T07:15:00+02:00", ct));
  EXPECT_EQ(ct.time.UTC().Format("%H:%M"), "05:15");
}

TEST(DurationText, HoursMinutesSeconds) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {3725 * kSecond, "1h2m5s"}, {10 * kMinute, "10m0s"},   {59 * kSecond, "59s"},
      {0, "0s"},                  {1500 * kMillisecond, "1.5s"}, {500 * kMillisecond, "500ms"},
      {3725900 * kMillisecond, "1h2m5.9s"}, {-90 * kSecond, "-1m30s"}, {42, "42ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

}  // namespace
}  // namespace tether::types
