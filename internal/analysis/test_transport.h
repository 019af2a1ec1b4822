#pragma once
// A stand-in for the network in analysis tests: answers every request with a scripted head and
// body pieces, or a transport failure, and keeps the requests.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/analysis/transport.h"

namespace pacedeck::analysis::testing {

class ScriptedTransport : public StreamTransport {
 public:
  int status = 200;
  tether::client::Headers headers;
  std::vector<std::string> pieces;
  std::optional<Failure> failure;  // after the pieces
  // With `hold` set, the answer stops after the first piece until `release()` or a cancel.
  bool hold = false;

  Result<StreamHead> Post(const StreamRequest& req, const StreamSink& sink,
                          std::stop_token cancel) const override {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    StreamHead head{status, headers};
    if (sink.head && !sink.head(head)) return Fail(Problem::Cancelled);
    size_t total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (cancel.stop_requested()) return Fail(Problem::Cancelled);
      total += pieces[i].size();
      if (total > req.maxBytes) return Fail(Problem::TooLarge);
      if (sink.body && !sink.body(pieces[i])) return Fail(Problem::Cancelled);
      if (i == 0 && hold) {
        std::unique_lock lock(mu_);
        while (!released_ && !cancel.stop_requested())
          cv_.wait_for(lock, std::chrono::milliseconds(5));
        if (cancel.stop_requested()) return Fail(Problem::Cancelled);
      }
    }
    if (failure) return Fail(*failure);
    return head;
  }

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<StreamRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<StreamRequest> requests_;
  bool released_ = false;
};

// "data: ..." events whose deltas make `text`, a few characters each, and the end.
inline std::vector<std::string> StreamOf(const std::string& text, size_t every = 7) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); i += every) {
    std::string piece;
    for (char c : text.substr(i, every)) {
      if (c == '\n') {
        piece += "\\n";
      } else if (c == '"' || c == '\\') {
        piece += '\\';
        piece += c;
      } else {
        piece += c;
      }
    }
    out.push_back("data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n");
  }
  out.push_back(
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":900,\"completion_tokens\":120}}\n\n");
  out.push_back("data: [DONE]\n\n");
  return out;
}

}  // namespace pacedeck::analysis::testing
