#include "tether/client/custom_time.h"

#include <gtest/gtest.h>

namespace tether::client {
namespace {

TEST(ClientCustomTime, AcceptsOnlyTheZonelessForm) {
  struct Case {
    json::Value in;
    bool ok;
    const char* want;
  } cases[] = {
      {"2024-01-02T03:04:05.0", true, "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05", true, "2024-01-02T03:04:05Z"},
      {nullptr, true, "0001-01-01T00:00:00Z"},
      {"null", true, "0001-01-01T00:00:00Z"},
      {"2024-01-02T03:04:05Z", false, "0001-01-01T00:00:00Z"},
      {"2024-03-05 07:15:00", false, "0001-01-01T00:00:00Z"},
      {"2024-03-05T07:15:00+01:00", false, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    CustomTime ct;
    EXPECT_EQ(UnmarshalJSON(c.in, ct).has_value(), c.ok) << c.in.dump();
    EXPECT_EQ(ct.time.RFC3339(), c.want);
  }
}

}  // namespace
}  // namespace tether::client
