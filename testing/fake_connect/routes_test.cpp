#include "testing/fake_connect/routes.h"

#include <gtest/gtest.h>

namespace fake_connect {
namespace {

RecordedRequest Get(std::string path) {
  RecordedRequest r;
  r.method = "GET";
  r.path = r.target = std::move(path);
  return r;
}

TEST(RoutesWrapper, SeesEveryAnswerIncludingTheFallbackAndMayReplaceIt) {
  Routes routes;
  routes.Handle("GET", "/a", Answer::Text("a"));
  std::vector<std::string> seen;
  routes.SetWrapper([&seen](const RecordedRequest& r, const Handler& next) {
    seen.push_back(r.path);
    if (r.path == "/blocked") return Answer::Status(500, "blocked");
    Answer a = next(r);
    a.body += "+";
    return a;
  });
  EXPECT_EQ(routes.Serve(Get("/a")).body, "a+");
  Answer missing = routes.Serve(Get("/nowhere"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found+");
  EXPECT_EQ(routes.Serve(Get("/blocked")).status, 500);
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/nowhere", "/blocked"}));

  // Clear drops the routes but keeps the wrapper; an empty wrapper removes it.
  routes.Clear();
  EXPECT_EQ(routes.Serve(Get("/a")).body, "404 page not found+");
  routes.SetWrapper(nullptr);
  EXPECT_EQ(routes.Serve(Get("/a")).body, "404 page not found");
}

}  // namespace
}  // namespace fake_connect
