#pragma once
// A Transport that answers from a function instead of the network, for the fuzz targets that
// run whole request flows on answers cut from the input.

#include <functional>
#include <utility>

#include "tether/client/http.h"

namespace fuzzing {

class StubTransport final : public tether::client::Transport {
 public:
  using Handler =
      std::function<tether::Result<tether::client::Response>(const tether::client::Request&)>;
  explicit StubTransport(Handler h) : handler_(std::move(h)) {}
  tether::Result<tether::client::Response> Do(const tether::client::Request& req) const override {
    return handler_(req);
  }

 private:
  Handler handler_;
};

inline tether::client::Response Answer(int status, std::string_view body) {
  tether::client::Response r;
  r.status = status;
  r.body = std::string(body);
  return r;
}

}  // namespace fuzzing
