#include "tether/errors/errors.h"

#include <fmt/format.h>

namespace tether::errors {

struct Error::Node {
  Kind kind = Kind::Plain;
  std::string message;
  std::string suffix;
  int status = 0;
  std::string response;
  std::optional<Error> cause;
};


Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->message = std::move(text);
  return Error(std::move(n));
}

Error Error::Wrap(std::string prefix, Error cause, std::string suffix) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::Wrapped;
  n->message = std::move(prefix);
  n->suffix = std::move(suffix);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Error Error::Tether(std::string message, std::optional<Error> cause) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::TetherError;
  n->message = std::move(message);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Error Error::TetherHTTP(std::string message, int status, std::string response,
                        std::optional<Error> cause) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::TetherHTTPError;
  n->message = std::move(message);
  n->status = status;
  n->response = std::move(response);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Error Error::Authentication(std::string message, std::optional<Error> cause) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::AuthenticationError;
  n->message = std::move(message);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Error Error::API(std::string message, int status, std::string response,
                 std::optional<Error> cause) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::APIError;
  n->message = std::move(message);
  n->status = status;
  n->response = std::move(response);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Error Error::IO(std::string message, std::optional<Error> cause) {
  auto n = std::make_shared<Node>();
  n->kind = Kind::IOError;
  n->message = std::move(message);
  n->cause = std::move(cause);
  return Error(std::move(n));
}

Kind Error::kind() const { return node_->kind; }
const std::string& Error::Message() const { return node_->message; }
int Error::StatusCode() const { return node_->status; }
const std::string& Error::Response() const { return node_->response; }
const Error* Error::Cause() const { return node_->cause ? &*node_->cause : nullptr; }

std::string Error::Text() const {
  const Node& n = *node_;
  std::string head;
  switch (n.kind) {
    case Kind::Plain:
      return n.message;
    case Kind::Wrapped:
      return n.message + n.cause->Text() + n.suffix;
    case Kind::TetherError:
      head = "tether error: " + n.message;
      break;
    case Kind::AuthenticationError:
      head = "authentication error: " + n.message;
      break;
    case Kind::IOError:
      head = "I/O error: " + n.message;
      break;
    case Kind::TetherHTTPError:
    case Kind::APIError:
      head = fmt::format("HTTP error ({}): {}", n.status, n.response);
      break;
  }
  if (n.cause) head += ": " + n.cause->Text();
  return head;
}

}  // namespace tether::errors
