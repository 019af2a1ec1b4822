#pragma once
// Everything of the outside world the library reaches through: its settings, the HTTP clients
// it makes, the clock, the random source, where sign-in progress goes, and the consumer it
// signs with. A program makes one from its environment and hands it to the clients it creates;
// a test makes its own, so tests share nothing and may run side by side.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tether/client/http.h"
#include "tether/types/records.h"
#include "tether/types/time.h"
#include "tether/utils/settings.h"

namespace tether {

// Fills `out` with `n` bytes from a cryptographically secure source; false when it cannot.
using RandomSource = std::function<bool(unsigned char* out, std::size_t n)>;
// OpenSSL's RAND_bytes.
bool SystemRandom(unsigned char* out, std::size_t n);

// Receives one progress line without its line break.
using ProgressSink = std::function<void(std::string_view line)>;

// The consumer of a context once it is known. Safe to use from several threads.
class ConsumerCache {
 public:
  using Consumer = std::shared_ptr<const types::OAuthConsumer>;
  // The kept consumer, else the one `fetch` gives, kept from then on. The lock is held across
  // `fetch` so that sign-ins starting together share one fetch.
  Consumer Get(const std::function<Consumer()>& fetch);

 private:
  std::mutex mu_;
  Consumer held_;
};

// A member left empty stands for the system's own (libcurl clients, the system clock, a real
// pause, OpenSSL's random bytes); an empty progress sink drops the lines.
struct Context {
  utils::Settings settings;
  // Makes each HTTP client the library uses; the options already name the settings' CA bundle
  // and `noProxy`.
  std::function<std::shared_ptr<client::Transport>(client::HTTPOptions)> transport;
  // Hosts reached without a proxy ("*": all); unset: as the proxy variables say. Every
  // connection made through the context follows it, the program's own streams too.
  std::optional<std::string> noProxy;
  types::Clock clock;
  // The pause before a request is sent again.
  std::function<void(std::chrono::milliseconds)> sleep;
  RandomSource random;
  // Sign-in progress lines.
  ProgressSink progress;
  // Copies of a context share it.
  std::shared_ptr<ConsumerCache> consumers = std::make_shared<ConsumerCache>();

  // The settings `env` gives, libcurl clients, the system clock and random source, progress
  // on standard output, an empty consumer cache.
  static Context FromEnvironment(const utils::Environment& env);

  std::shared_ptr<client::Transport> NewTransport(client::HTTPOptions options = {}) const;
  types::Time Now() const;
  void Pause(std::chrono::milliseconds d) const;
  bool Random(unsigned char* out, std::size_t n) const;
  void Progress(std::string_view line) const;
};

// The context of callers that pass none: made once, from the process environment, on first
// use.
const std::shared_ptr<const Context>& DefaultContext();

}  // namespace tether
