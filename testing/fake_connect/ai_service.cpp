#include "testing/fake_connect/ai_service.h"

#include <map>
#include <nlohmann/json.hpp>

namespace fake_connect {
namespace {

using nlohmann::json;

constexpr size_t kPieceChars = 12;

// "- Key: value" lines of the user message.
std::map<std::string, std::string> figures(std::string_view user) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < user.size()) {
    size_t nl = user.find('\n', start);
    if (nl == std::string_view::npos) nl = user.size();
    std::string_view line = user.substr(start, nl - start);
    start = nl + 1;
    if (!line.starts_with("- ")) continue;
    line.remove_prefix(2);
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    out.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return out;
}

std::string userMessage(const json& body) {
  const auto m = body.find("messages");
  if (m == body.end() || !m->is_array()) return {};
  for (const auto& msg : *m) {
    if (msg.is_object() && msg.value("role", "") == "user" && msg.contains("content") &&
        msg["content"].is_string()) {
      return msg["content"].get<std::string>();
    }
  }
  return {};
}

std::string figure(const std::map<std::string, std::string>& f, const char* key,
                   const char* otherwise) {
  const auto it = f.find(key);
  return it != f.end() ? it->second : otherwise;
}

}  // namespace

std::string AIBaseURL(int port) {
  return "https://" + std::string(kAIHost) + ":" + std::to_string(port) + "/api/v1";
}

std::string AIReply(std::string_view requestBody) {
  const json body = json::parse(requestBody, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return {};
  const std::string user = userMessage(body);
  if (user.empty()) return {};
  const auto f = figures(user);
  std::string pace = figure(f, "Average pace", "");
  if (pace.empty()) pace = figure(f, "Average speed", "no pace given");
  std::string out = "## Session summary\n";
  out += "- " + figure(f, "Sport", "a session") + " on " + figure(f, "Date", "an unknown day") +
         ": " + figure(f, "Distance", "no distance") + " in " +
         figure(f, "Duration", "an unknown time") + " (" + pace + ").\n";
  out += "- Heart rate: " + figure(f, "Heart rate", "not recorded") + ".\n";
  out += "## Effort\n";
  for (const auto& [key, value] : f) {
    if (key.starts_with("Zone ")) out += "- " + key + ": " + value + " of the time.\n";
  }
  if (const auto d = f.find("Heart-rate drift"); d != f.end()) {
    out += "- Drift: " + d->second + ".\n";
  } else {
    out += "- No heart-rate series to judge the drift.\n";
  }
  out += "- Elevation gain: " + figure(f, "Elevation gain", "none recorded") + ".\n";
  out += "## Recommendations\n";
  out += "- Keep the next session easy and short.\n";
  out += "- Repeat this session in two weeks to compare.\n";
  return out;
}

std::vector<std::string> AIEvents(const std::string& text) {
  std::vector<std::string> out = {": OPENROUTER PROCESSING\n\n"};
  out.push_back(
      "data: " +
      json{{"id", "gen-1"},
           {"choices",
            json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", ""}}}}})}}
          .dump() +
      "\n\n");
  // Pieces end at character boundaries so every event is valid UTF-8 on its own.
  size_t i = 0;
  while (i < text.size()) {
    size_t n = std::min(kPieceChars, text.size() - i);
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    json ev = {
        {"id", "gen-1"},
        {"choices", json::array({{{"index", 0}, {"delta", {{"content", text.substr(i, n)}}}}})}};
    out.push_back("data: " + ev.dump() + "\n\n");
    i += n;
  }
  json usage = {
      {"id", "gen-1"},
      {"choices",
       json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})},
      {"usage",
       {{"prompt_tokens", 812},
        {"completion_tokens", static_cast<int64_t>(text.size() / 4)},
        {"total_tokens", 812 + static_cast<int64_t>(text.size() / 4)}}}};
  out.push_back("data: " + usage.dump() + "\n\n");
  out.push_back("data: [DONE]\n\n");
  return out;
}

std::string AIBody(const std::string& text) {
  json body = {
      {"id", "gen-1"},
      {"choices", json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", text}}},
                                {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 812}, {"completion_tokens", 100}, {"total_tokens", 912}}}};
  return body.dump();
}

std::string AIError(int code, std::string_view message) {
  return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

void AddAIRoutes(Routes& routes, AIConfig config) {
  routes.Handle("POST", kAIPath, [config](const RecordedRequest& req) {
    if (req.HostName() != kAIHost) return Answer::Text("404 page not found", 404);
    if (req.Header("Authorization") != "Bearer " + config.key) {
      return Answer::JSON(AIError(401, "No auth credentials found"), 401);
    }
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("model") ||
        !body["model"].is_string()) {
      return Answer::JSON(AIError(400, "Invalid request body"), 400);
    }
    const std::string model = body["model"].get<std::string>();
    if (model == kUnknownModel) {
      return Answer::JSON(AIError(400, model + " is not a valid model ID"), 400);
    }
    const std::string text = AIReply(req.body);
    if (body.value("stream", false)) {
      Answer a;
      a.content_type = "text/event-stream";
      a.pieces = AIEvents(text);
      a.piece_delay = config.piece_delay;
      return a;
    }
    return Answer::JSON(AIBody(text));
  });
}

}  // namespace fake_connect
