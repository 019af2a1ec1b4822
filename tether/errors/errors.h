#pragma once
// Error values of the library. Every operation returns its failure as an `Error` beside its
// result; nothing is thrown across a module boundary.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace tether::errors {

enum class Kind {
  Plain,           // a plain message, e.g. "failed to find CSRF token"
  Wrapped,         // a fixed text around a cause: the "%w" formats
  TetherError,     // "tether error: %s"
  TetherHTTPError, // "HTTP error (%d): %s"
  AuthenticationError,
  APIError,        // an HTTP kind: its text shows status and body, never its message
  IOError,
};

// What kind of network failure a transport error is, so callers can tell them apart.
enum class Network {
  None,  // not a network failure
  Timeout,
  Refused,
  TLS,
  DNS,
  TooManyRedirects,
  TooLarge,  // the answer is over the size limit
  Other,
};

// "timeout", "connection refused", ...: a short name of the kind.
std::string_view NetworkName(Network n);

// How sign-in failed, for callers that react differently (prompt, cool-down, interface text).
enum class SignIn {
  None,
  Refused,        // the service did not accept the e-mail and password
  NeedsMFA,       // a second factor is asked for and no code is at hand
  MFARefused,     // the second factor was not accepted
  RateLimited,    // the service is rate limiting sign-in (or a cool-down is in force)
  TicketRefused,  // the token service refused a service ticket (used already, or expired)
};

class Error {
 public:
  // A plain error whose text is `text`.
  static Error New(std::string text);
  // The "%w" form: `prefix`, the cause's text, `suffix`; the cause stays reachable.
  static Error Wrap(std::string prefix, Error cause, std::string suffix = {});

  static Error Tether(std::string message, std::optional<Error> cause = std::nullopt);
  static Error TetherHTTP(std::string message, int status, std::string response,
                          std::optional<Error> cause = std::nullopt);
  static Error Authentication(std::string message, std::optional<Error> cause = std::nullopt);
  static Error API(std::string message, int status, std::string response,
                   std::optional<Error> cause = std::nullopt);
  static Error API(std::string message, Error cause) {
    return API(std::move(message), 0, {}, std::move(cause));
  }
  static Error IO(std::string message, std::optional<Error> cause = std::nullopt);
  // A plain error of a network failure of kind `n`.
  static Error Net(Network n, std::string text);
  // The same error marked with a sign-in kind (the text is unchanged).
  Error WithSignIn(SignIn s) const;
  // The same error carrying the wait in seconds a rate-limited answer asked for.
  Error WithRetryAfter(int64_t seconds) const;

  Kind kind() const;
  bool Is(Kind k) const { return kind() == k; }
  // True for the kinds derived from TetherHTTPError.
  bool IsHTTP() const { return Is(Kind::APIError) || Is(Kind::TetherHTTPError); }

  // `Message` of the library kinds; for a plain error its text; for a wrapped one its prefix.
  const std::string& Message() const;
  int StatusCode() const;
  const std::string& Response() const;
  // The wrapped or underlying error, or nullptr.
  const Error* Cause() const;

  // The network kind of this error or of the first cause that has one.
  Network NetworkKind() const;
  // The sign-in kind of this error or of the first cause that has one.
  SignIn SignInKind() const;
  // The wait of this error or of the first cause that has one; -1 when none has.
  int64_t RetryAfter() const;

  // The message text every caller prints.
  std::string Text() const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Whether an answer's body is a web page (an HTML maintenance, block or error page) rather
// than the data that was asked for.
bool IsWebPage(std::string_view body);
// An answer's body as an error says it: a web page becomes "the service answered with a web
// page instead of data (status N): try again later"; anything else is the body itself.
std::string AnswerText(int status, std::string_view body);
// A body that did not decode: an APIError keeping the body when it is a web page (its text
// the sentence above), else an IOError "message: cause".
Error DecodeFailure(std::string message, int status, std::string body, Error cause);
// The body of the first web page in `e` and its causes; empty when there is none.
std::string WebPageIn(const Error& e);

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> Fail(std::string text) { return Fail(Error::New(std::move(text))); }

}  // namespace tether::errors

namespace tether {
using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;
}  // namespace tether
