#include "tether/client/multipart.h"

#include <openssl/rand.h>

namespace tether::client {

Result<MultipartForm> MultipartForm::New() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("no random source for the form boundary");
  static const char* kHex = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : bytes) {
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0xF];
  }
  return MultipartForm(std::move(boundary));
}

std::string MultipartForm::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

void MultipartForm::AddFile(std::string_view field, std::string_view filename,
                            std::string_view content) {
  body_.reserve(body_.size() + content.size() + boundary_.size() + filename.size() + 160);
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"";
  body_ += EscapeQuotes(field);
  body_ += "\"; filename=\"";
  body_ += EscapeQuotes(filename);
  body_ += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body_ += content;
}

void MultipartForm::Close() {
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "--\r\n";
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tether::client
