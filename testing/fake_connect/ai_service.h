#pragma once
// The substitute AI service: the chat-completions route on its own host (ai.localhost). It
// checks the bearer key, and answers with a deterministic analysis in the expected form built
// from figures it finds in the request's user message, so a test can see what the prompt
// carried: streamed as server-sent events when the request asks for a stream, else one JSON
// body. A model named "no/such-model" is refused as an unknown one.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_connect/routes.h"

namespace fake_connect {

inline constexpr const char* kAIHost = "ai.localhost";
inline constexpr const char* kAIPath = "/api/v1/chat/completions";
inline constexpr const char* kUnknownModel = "no/such-model";

struct AIConfig {
  std::string key;
  std::chrono::milliseconds piece_delay{15};
};

// "https://ai.localhost:<port>/api/v1" for a server on `port`.
std::string AIBaseURL(int port);

void AddAIRoutes(Routes& routes, AIConfig config);

// The analysis the service gives for a request body (empty when the body has no user message).
std::string AIReply(std::string_view requestBody);
// The events of a stream whose deltas make `text`, with a keep-alive comment first, a usage
// event and "[DONE]" last.
std::vector<std::string> AIEvents(const std::string& text);
// One JSON body whose message is `text`.
std::string AIBody(const std::string& text);
// An error body as the service writes it.
std::string AIError(int code, std::string_view message);

}  // namespace fake_connect
