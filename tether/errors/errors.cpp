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
  Network net = Network::None;
  SignIn signin = SignIn::None;
  int64_t retryAfter = -1;
};

std::string_view NetworkName(Network n) {
  switch (n) {
    case Network::None:
      return "";
    case Network::Timeout:
      return "timeout";
    case Network::Refused:
      return "connection refused";
    case Network::TLS:
      return "TLS failure";
    case Network::DNS:
      return "host name not found";
    case Network::TooManyRedirects:
      return "too many redirects";
    case Network::TooLarge:
      return "answer too large";
    case Network::Other:
      return "network failure";
  }
  return "";
}

Error Error::Net(Network n, std::string text) {
  auto node = std::make_shared<Node>();
  node->message = std::move(text);
  node->net = n;
  return Error(std::move(node));
}

Error Error::WithSignIn(SignIn s) const {
  auto node = std::make_shared<Node>(*node_);
  node->signin = s;
  return Error(std::move(node));
}

Error Error::WithRetryAfter(int64_t seconds) const {
  auto node = std::make_shared<Node>(*node_);
  node->retryAfter = seconds;
  return Error(std::move(node));
}

int64_t Error::RetryAfter() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->retryAfter >= 0) return e->node_->retryAfter;
  }
  return -1;
}

Network Error::NetworkKind() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->net != Network::None) return e->node_->net;
  }
  return Network::None;
}

SignIn Error::SignInKind() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->signin != SignIn::None) return e->node_->signin;
  }
  return SignIn::None;
}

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
      // A web page is never shown: the body stays in Response() for a debug log.
      head = IsWebPage(n.response) ? AnswerText(n.status, n.response)
                                   : fmt::format("HTTP error ({}): {}", n.status, n.response);
      break;
  }
  if (n.cause) head += ": " + n.cause->Text();
  return head;
}

bool IsWebPage(std::string_view body) {
  const size_t start = body.find_first_not_of(" \t\r\n");
  // JSON, form answers and plain texts never begin with a tag.
  return start != std::string_view::npos && body[start] == '<';
}

std::string AnswerText(int status, std::string_view body) {
  if (!IsWebPage(body)) return std::string(body);
  return fmt::format(
      "the service answered with a web page instead of data (status {}): try "
      "again later",
      status);
}

Error DecodeFailure(std::string message, int status, std::string body, Error cause) {
  if (IsWebPage(body)) return Error::API(std::move(message), status, std::move(body));
  return Error::IO(std::move(message), std::move(cause));
}

std::string WebPageIn(const Error& e) {
  for (const Error* at = &e; at != nullptr; at = at->Cause()) {
    if (IsWebPage(at->Response())) return at->Response();
  }
  return {};
}

}  // namespace tether::errors
