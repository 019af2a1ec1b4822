#include "tools/fake_connect_server/control.h"

#include <string>
#include <utility>
#include <vector>

namespace fake_connect::demo {
namespace {

std::vector<std::string_view> Words(std::string_view body) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto sep = [](char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; };
  while (i < body.size()) {
    while (i < body.size() && sep(body[i])) ++i;
    size_t start = i;
    while (i < body.size() && !sep(body[i])) ++i;
    if (i > start) out.push_back(body.substr(start, i - start));
  }
  return out;
}

bool ControlHost(const RecordedRequest& req) {
  std::string host = req.HostName();
  return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

Status ApplyFaultSpecs(Faults& faults, std::string_view body) {
  bool clear = false;
  std::vector<std::pair<Group, Fault>> changes;
  for (std::string_view w : Words(body)) {
    if (w == "clear") {
      clear = true;
      changes.clear();
      continue;
    }
    auto parsed = ParseFault(w);
    if (!parsed) return Fail(parsed.error());
    changes.push_back(*parsed);
  }
  if (clear) faults.ClearAll();
  for (const auto& [g, f] : changes) faults.Set(g, f);
  return {};
}

void AddControlRoutes(Routes& routes, Faults& faults) {
  routes.Handle("*", std::string(kControlPath), [&faults](const RecordedRequest& req) {
    if (!ControlHost(req)) return Answer::Text("404 page not found", 404);
    if (req.method == "DELETE") {
      faults.ClearAll();
    } else if (req.method == "POST") {
      if (auto st = ApplyFaultSpecs(faults, req.body); !st) {
        return Answer::Text(st.error().Text() + "\n", 400);
      }
    } else if (req.method != "GET") {
      return Answer::Text("method not allowed\n", 405);
    }
    return Answer::Text(faults.Describe());
  });
}

}  // namespace fake_connect::demo
