#include "testing/fake_connect/routes.h"

#include <algorithm>
#include <mutex>

namespace fake_connect {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& kv) { return EqualFold(kv.first, name); });
}

std::string RecordedRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

bool RecordedRequest::HasQuery(std::string_view name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& kv) { return kv.first == name; });
}

std::string RecordedRequest::HostName() const {
  // An IPv6 literal keeps its brackets; only a trailing ":port" goes.
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return host;
  return host.substr(0, colon);
}

Answer Answer::JSON(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::Text(std::string body, int status) {
  Answer a = JSON(std::move(body), status);
  a.content_type = "text/plain; charset=utf-8";
  return a;
}

Answer Answer::HTML(std::string body, int status) {
  Answer a = JSON(std::move(body), status);
  a.content_type = "text/html; charset=utf-8";
  return a;
}

Answer Answer::Redirect(std::string location, int status) {
  Answer a;
  a.status = status;
  a.content_type.clear();
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

Answer Answer::Status(int status, std::string body) {
  Answer a = Text(std::move(body), status);
  if (a.body.empty()) a.content_type.clear();
  return a;
}

void Routes::Handle(std::string method, std::string path, Handler handler) {
  std::unique_lock lock(mu_);
  entries_.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Routes::Handle(std::string method, std::string path, Answer answer) {
  Handle(std::move(method), std::move(path),
         [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void Routes::HandlePrefix(std::string method, std::string prefix, Handler handler) {
  std::unique_lock lock(mu_);
  entries_.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void Routes::SetFallback(Handler handler) {
  std::unique_lock lock(mu_);
  fallback_ = std::move(handler);
}

void Routes::SetWrapper(Wrapper wrapper) {
  std::unique_lock lock(mu_);
  wrapper_ = std::move(wrapper);
}

void Routes::Clear() {
  std::unique_lock lock(mu_);
  entries_.clear();
  fallback_ = nullptr;
}

Answer Routes::Serve(const RecordedRequest& req) const {
  Handler chosen;
  Wrapper wrapper;
  {
    std::shared_lock lock(mu_);
    const Entry* best = nullptr;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->method != "*" && it->method != req.method) continue;
      if (!it->prefix) {
        if (it->path == req.path) {
          best = &*it;
          break;
        }
        continue;
      }
      if (req.path.starts_with(it->path) &&
          (best == nullptr || it->path.size() > best->path.size())) {
        best = &*it;
      }
    }
    if (best != nullptr) {
      chosen = best->handler;
    } else {
      chosen = fallback_;
    }
    wrapper = wrapper_;
  }
  if (!chosen) {
    chosen = [](const RecordedRequest&) { return Answer::Text("404 page not found", 404); };
  }
  // Handlers run outside the lock: they may take their time or register routes.
  if (wrapper) return wrapper(req, chosen);
  return chosen(req);
}

void AddRedirectChain(Routes& routes, std::string prefix, int hops, Answer final, int status) {
  routes.HandlePrefix("*", prefix + "/", [prefix, hops, final, status](const RecordedRequest& r) {
    std::string rest = r.path.substr(prefix.size() + 1);
    int n = -1;
    if (!rest.empty() && rest.size() < 6 &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      n = std::stoi(rest);
    }
    if (n < 0 || n > hops) return Answer::Text("404 page not found", 404);
    if (n == hops) return final;
    return Answer::Redirect(prefix + "/" + std::to_string(n + 1), status);
  });
}

std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string PairValue(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs) {
    if (k == name) return v;
  }
  return {};
}

Pairs ParseQuery(std::string_view raw) {
  Pairs out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(FormDecode(piece), "");
    } else {
      out.emplace_back(FormDecode(piece.substr(0, eq)), FormDecode(piece.substr(eq + 1)));
    }
  }
  return out;
}

}  // namespace fake_connect
