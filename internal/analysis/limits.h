#pragma once
// What pacedeck assumes about the AI service: where it lives, how long an answer may take and
// how large it may be, what is asked for.

#include <chrono>
#include <cstddef>

namespace pacedeck::analysis {

inline constexpr const char* kDefaultBaseURL = "https://openrouter.ai/api/v1";
inline constexpr const char* kCompletionsPath = "/chat/completions";
// Limit for a whole request, connecting to the last byte of the stream.
inline constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(120);
// Raw bytes of one answer (events with their framing); a few pages of text need far less.
inline constexpr size_t kMaxAnswerBytes = size_t{4} << 20;
// The text of one analysis; a long one is a few kilobytes.
inline constexpr size_t kMaxTextBytes = size_t{256} << 10;
// Room for the answer; reasoning models spend part of it before the text begins.
inline constexpr int kMaxTokens = 4096;
// The attribution header the service accepts from any client: the program's name, nothing
// about the user.
inline constexpr const char* kTitle = "pacedeck";

}  // namespace pacedeck::analysis
