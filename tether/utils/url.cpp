#include "tether/utils/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace tether::utils {
namespace {

struct HandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// One part of a parsed URL; `missing` is the code curl gives when the part is absent.
CURLUcode getPart(CURLU* h, CURLUPart part, unsigned flags, std::string& out) {
  char* value = nullptr;
  CURLUcode rc = curl_url_get(h, part, &value, flags);
  if (rc == CURLUE_OK) {
    out = value;
    curl_free(value);
  }
  return rc;
}

Error urlError(CURLUcode rc) {
  return Error::New(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
}

}  // namespace

Result<URL> ParseURL(std::string_view raw) {
  std::unique_ptr<CURLU, HandleFree> h(curl_url());
  if (!h) return Fail("invalid URL: out of memory");
  const std::string text(raw);
  // Paths are signed as written, so dot segments must not be resolved.
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
      rc != CURLUE_OK) {
    return Fail(urlError(rc));
  }
  URL u;
  if (CURLUcode rc = getPart(h.get(), CURLUPART_SCHEME, 0, u.Scheme); rc != CURLUE_OK) {
    return Fail(urlError(rc));
  }
  if (CURLUcode rc = getPart(h.get(), CURLUPART_HOST, 0, u.Host); rc != CURLUE_OK) {
    return Fail(urlError(rc));
  }
  std::string port;
  if (CURLUcode rc = getPart(h.get(), CURLUPART_PORT, 0, port); rc == CURLUE_OK) {
    u.Host += ":" + port;
  } else if (rc != CURLUE_NO_PORT) {
    return Fail(urlError(rc));
  }
  if (CURLUcode rc = getPart(h.get(), CURLUPART_PATH, CURLU_URLDECODE, u.Path); rc != CURLUE_OK) {
    return Fail(urlError(rc));
  }
  if (u.Path.empty()) u.Path = "/";
  if (CURLUcode rc = getPart(h.get(), CURLUPART_QUERY, 0, u.RawQuery); rc == CURLUE_OK) {
    u.HasQuery = true;
  } else if (rc != CURLUE_NO_QUERY) {
    return Fail(urlError(rc));
  }
  return u;
}

}  // namespace tether::utils
