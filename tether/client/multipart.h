#pragma once
// A multipart/form-data body built whole in memory, one file part at a time.

#include <string>
#include <string_view>

#include "tether/errors/errors.h"

namespace tether::client {

class MultipartForm {
 public:
  // A fresh random boundary (60 hexadecimal digits); fails only without a random source.
  static Result<MultipartForm> New();
  // A form with a boundary of the caller's choosing.
  explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string ContentType() const;

  // One part: form field `field`, file name `filename` (quotes and backslashes escaped),
  // content type application/octet-stream.
  void AddFile(std::string_view field, std::string_view filename, std::string_view content);
  // Writes the closing boundary; the body is complete after it.
  void Close();
  const std::string& Body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }

 private:
  std::string boundary_;
  std::string body_;
};

// The last element of a path: the text after its last "/", trailing slashes ignored ("." for an
// empty path, "/" for slashes only).
std::string BaseName(std::string_view path);
// A file name made safe for a quoted header parameter: "\" and """ get a backslash before them;
// CR and LF, which would end the part header, become %0D and %0A.
std::string EscapeQuotes(std::string_view s);

}  // namespace tether::client
