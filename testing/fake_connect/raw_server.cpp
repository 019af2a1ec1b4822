#include "testing/fake_connect/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace fake_connect {
namespace {

// The announced body length of a request head, 0 when none.
size_t ContentLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// Waits (bounded) until `fd` can be read; false on time-out or stop.
bool WaitReadable(int fd, const std::atomic<bool>& stop, int total_ms) {
  for (int waited = 0; waited < total_ms && !stop; waited += 50) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0) return false;
  }
  return false;
}

}  // namespace

struct RawServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::string response;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> requests;

  void Serve(int fd) {
    std::string data;
    size_t head_end = std::string::npos;
    size_t want = 0;
    char buf[16384];
    while (true) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
      if (!WaitReadable(fd, stop, 5000)) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) want = ContentLength(data.substr(0, head_end + 2));
      }
    }
    {
      std::lock_guard lock(mu);
      requests.push_back(data);
    }
    size_t done = 0;
    while (done < response.size()) {
      ssize_t n = send(fd, response.data() + done, response.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  void Loop() {
    while (!stop) {
      pollfd p{listen_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd >= 0) Serve(fd);
    }
  }
};

RawServer::RawServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RawServer::~RawServer() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->listen_fd >= 0) close(impl_->listen_fd);
}

tether::Result<std::unique_ptr<RawServer>> RawServer::Start(std::string response) {
  auto impl = std::make_unique<Impl>();
  impl->response = std::move(response);
  impl->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return tether::Fail("raw server: cannot create a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl->listen_fd, 16) != 0 ||
      getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(impl->listen_fd);
    return tether::Fail("raw server: cannot listen on 127.0.0.1");
  }
  impl->port = ntohs(addr.sin_port);
  std::unique_ptr<RawServer> server(new RawServer(std::move(impl)));
  Impl* s = server->impl_.get();
  s->thread = std::thread([s] { s->Loop(); });
  return server;
}

int RawServer::Port() const { return impl_->port; }

std::string RawServer::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<std::string> RawServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace fake_connect
