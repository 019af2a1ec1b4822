// `pacedeck trends` and `pacedeck records` in-process over a small store.
#include "cmd/pacedeck/trends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/pacedeck/app.h"
#include "internal/storage/activities.h"
#include "testing/support/files.h"
#include "tether/utils/json.h"

namespace pacedeck::cmd {
namespace {

namespace fs = std::filesystem;

models::Activity session(std::string id, std::string type, int month, int day, double km,
                         int minutes, double climb = 0) {
  models::Activity a;
  a.ID = std::move(id);
  a.Name = type + " " + a.ID;
  a.Type = std::move(type);
  EXPECT_TRUE(tether::types::Time::FromCivil(2026, month, day, 7, 0, 0, 0, 0, a.Date));
  a.Duration = minutes * tether::types::kMinute;
  a.Distance = km * 1000;
  a.Elevation = climb;
  return a;
}

class TrendsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = fs::path(home.path()) / ".pacedeck";
    fs::create_directories(storage);
    std::ofstream(storage / "config.yaml")
        << "garmin:\n  username: u\n  password: p\nopenrouter:\n  apikey: k\n";
  }
  void Store(const std::vector<models::Activity>& list) {
    auto store = storage::NewActivityStorage(storage.string());
    for (const auto& a : list) ASSERT_TRUE(store.Save(a));
  }
  config::Environment env() const {
    return {[this] { return home.path(); }, [this] { return home.path(); }};
  }
  // Runs the command line `args`, today being 30 June 2026.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    Actions actions;
    actions.trends = [this](const config::Environment& e, const TrendsOptions& o) {
      return RunTrends(o, out, err, e, [] {
        tether::types::Time t;
        EXPECT_TRUE(tether::types::Time::FromCivil(2026, 6, 30, 12, 0, 0, 0, 0, t));
        return t;
      });
    };
    actions.records = [this](const config::Environment& e, const RecordsOptions& o) {
      return RunRecords(o, out, err, e);
    };
    std::ostringstream parserOut;
    return cmd::Run(args, parserOut, err, actions, env());
  }

  testsupport::TempDir home;
  fs::path storage;
  std::ostringstream out, err;
};

TEST_F(TrendsCommandTest, TablesAndJsonOfTheStore) {
  Store({session("1", "running", 6, 29, 10, 50, 80), session("2", "cycling", 6, 2, 60, 120, 700),
         session("3", "running", 5, 4, 21.1, 110, 150),
         session("4", "strength_training", 6, 30, 0, 45),
         // a walk nobody walks: left out, with a note
         session("5", "walking", 6, 20, 3000, 600)});
  ASSERT_EQ(Run({"trends"}), 0) << err.str();
  const std::string table = out.str();
  EXPECT_EQ(table.rfind("Distance per week, all sports\n", 0), 0u) << table;
  EXPECT_NE(table.find("  29 Jun     10.0 km  ███████ (running)\n"), std::string::npos) << table;
  std::string full;  // the largest bar spans the whole width
  for (int i = 0; i < 40; ++i) full += "█";
  EXPECT_NE(table.find("   1 Jun     60.0 km  " + full + "\n"), std::string::npos);
  EXPECT_NE(table.find("Total 91.1 km, mean 5.7 km per week, nothing a year earlier"),
            std::string::npos)
      << table;
  EXPECT_NE(err.str().find("Note: Left out of trends and bests: activity 5"), std::string::npos);
  EXPECT_EQ(table.find("3000"), std::string::npos);

  ASSERT_EQ(
      Run({"trends", "--period", "month", "--measure", "time", "--sport", "Running", "--json"}), 0)
      << err.str();
  auto json = tether::json::Parse(out.str());
  ASSERT_TRUE(json) << out.str();
  EXPECT_EQ((*json)["sport"], "running");
  EXPECT_EQ((*json)["total_time_s"], (50 + 110) * 60);
  ASSERT_EQ((*json)["bars"].size(), 12u);
  EXPECT_EQ((*json)["bars"][11]["label"], "Jun 2026");
  EXPECT_EQ((*json)["bars"][11]["time_s"], 50 * 60);
  EXPECT_EQ((*json)["bars"][11]["running"], true);
  EXPECT_TRUE((*json)["change_percent"].is_null());

  // The climb comes through the store's summaries too.
  ASSERT_EQ(Run({"trends", "--period", "year", "--measure", "elevation", "--json"}), 0);
  auto climb = tether::json::Parse(out.str());
  ASSERT_TRUE(climb) << out.str();
  EXPECT_EQ((*climb)["total_elevation_m"], 80 + 700 + 150) << out.str();

  ASSERT_EQ(Run({"records", "--json"}), 0) << err.str();
  auto records = tether::json::Parse(out.str());
  ASSERT_TRUE(records) << out.str();
  bool half = false;
  for (const auto& r : (*records)["records"]) {
    if (r.contains("pace_half_marathon_s_per_km")) {
      half = true;
      EXPECT_EQ(r["activity_id"], "3");
      EXPECT_EQ(r["date"], "2026-05-04");
    }
    EXPECT_NE(r["activity_id"], "5");
  }
  EXPECT_TRUE(half) << out.str();
  ASSERT_EQ(Run({"records", "--sport", "cycling"}), 0) << err.str();
  EXPECT_NE(out.str().find("longest ride"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("Running"), std::string::npos) << out.str();
}

TEST_F(TrendsCommandTest, BadInputAndAnEmptyStore) {
  ASSERT_EQ(Run({"records"}), 0) << err.str();
  EXPECT_EQ(out.str(), "No personal bests yet: no activity is stored.\n");
  ASSERT_EQ(Run({"trends", "--period", "year"}), 0) << err.str();
  EXPECT_NE(out.str().find("    2026      0.0 km  (running)\n"), std::string::npos) << out.str();

  Store({session("1", "running", 6, 29, 10, 50)});
  EXPECT_EQ(Run({"trends", "--sport", "curling"}), 1);
  EXPECT_NE(
      err.str().find("no stored activity is of the sport \"curling\" (the store has: Running)"),
      std::string::npos)
      << err.str();
  EXPECT_EQ(Run({"trends", "--period", "fortnight"}), 1);
  EXPECT_NE(err.str().find("fortnight"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"trends", "--measure", "calories"}), 1);
}

}  // namespace
}  // namespace pacedeck::cmd
