#include "support/local_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace parlette::test {

namespace {

// A socket bound to a free port of 127.0.0.1; -1 when that fails.
int bindLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port stays 0 from the zero-initialised address, so bind picks any free port and
  // getsockname reads back which one it was (for example 41234).
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int listenOnLoopback(int& port) {
  const int fd = bindLoopback(port);
  // Allows a backlog of 16 pending connections. A failed listen closes the socket, so -1 is the
  // only thing a caller has to check.
  if (fd >= 0 && listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int closedLoopbackPort() {
  int port = 0;
  // The port was free a moment ago and is released again here, so a connection to it is refused
  // while nothing else takes it.
  const int fd = bindLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
  close(fd);
  return port;
}

LocalHttpServer::LocalHttpServer() {
  listener_ = listenOnLoopback(port_);
  if (listener_ < 0) throw std::runtime_error("local HTTP server: cannot listen on 127.0.0.1");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Set before joining, so acceptLoop and answer see it within one 100 ms poll and return.
  stopping_ = true;
  acceptor_.join();
  // Joined only after the acceptor has stopped, and the acceptor is the only writer of
  // connections_, so the vector no longer changes while it is iterated.
  for (std::thread& t : connections_) t.join();
  close(listener_);
}

std::string LocalHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpServer::url(const std::string& path) const { return origin() + path; }

void LocalHttpServer::put(const std::string& path, std::string body, Headers headers) {
  const std::lock_guard lock(mutex_);
  files_[path] = File{std::move(body), std::move(headers)};
}

void LocalHttpServer::remove(const std::string& path) {
  const std::lock_guard lock(mutex_);
  files_.erase(path);
}

int LocalHttpServer::hits(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(std::ranges::count(paths_, path));
}

std::vector<std::string> LocalHttpServer::paths() const {
  const std::lock_guard lock(mutex_);
  return paths_;
}

// Waits up to 100 ms for fd to become readable; false when stopping or on a timeout.
bool LocalHttpServer::readable(int fd) const {
  pollfd p{fd, POLLIN, 0};
  // A timeout also returns false, so callers go round their loop and recheck stopping_ at least
  // every 100 ms.
  return !stopping_ && poll(&p, 1, 100) > 0;
}

// A connection that sends nothing (a browser's spare one) holds up no other.
void LocalHttpServer::acceptLoop() {
  while (!stopping_) {
    if (!readable(listener_)) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept4 is ignored and the loop goes on.
    if (fd >= 0) connections_.emplace_back([this, fd] { answer(fd); });
  }
}

void LocalHttpServer::answer(int fd) {
  std::string request;
  char buf[4096];
  // Reads until the blank line that closes the request head; any body is not read. End of input or
  // a read error stops the loop with whatever has arrived so far.
  while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
    if (!readable(fd)) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  const auto first = request.find(' ');
  // Example: "GET /a?b=1 HTTP/1.1" gives the path "/a?b=1", so a query is part of the key for put
  // and hits. The method is not checked. A connection closed before sending a space is neither
  // recorded nor answered.
  const auto second = request.find(' ', first + 1);
  if (first != std::string::npos && second != std::string::npos) {
    const std::string path = request.substr(first + 1, second - first - 1);
    std::string reply;
    {
      const std::lock_guard lock(mutex_);
      paths_.push_back(path);
      // The 404 default is the 10 bytes "not found\n" as text/plain. A table entry replaces it by
      // copy, so a later put or remove cannot change a reply already being built.
      File file{"not found\n", {{"Content-Type", "text/plain"}}};
      if (auto it = files_.find(path); it != files_.end()) {
        file = it->second;
        reply = "HTTP/1.1 200 OK\r\n";
      } else {
        reply = "HTTP/1.1 404 Not Found\r\n";
      }
      for (const auto& [name, value] : file.headers)
        reply.append(name).append(": ").append(value).append("\r\n");
      // Content-Length and Connection: close always come after the entry's own headers.
      reply += "Content-Length: " + std::to_string(file.body.size()) +
               "\r\nConnection: close\r\n\r\n" + file.body;
    }
    // The reply is built under the lock but written outside it, so a slow client does not hold up
    // put or hits. Partial writes loop until everything is sent or write fails.
    for (std::size_t sent = 0; sent < reply.size();) {
      const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  close(fd);
}

}  // namespace parlette::test
