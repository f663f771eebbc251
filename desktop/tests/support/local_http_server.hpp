#pragma once
// A stand-in for the chat or update server on 127.0.0.1: answers each GET from a table of paths
// (404 otherwise), one request a connection, and remembers what was asked for.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace parlette::test {

// A socket listening on a free port of 127.0.0.1 (the port through `port`); -1 when that fails.
int listenOnLoopback(int& port);
// A port of 127.0.0.1 nothing listens on: bound, then closed. Throws when none can be bound.
int closedLoopbackPort();

class LocalHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Throws std::runtime_error when it cannot listen.
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string origin() const;
  std::string url(const std::string& path) const;

  // Answers GET `path` with 200 and `body`, after Content-Length and `headers`.
  void put(const std::string& path, std::string body, Headers headers = {});
  void remove(const std::string& path);

  // How often `path` was asked for; every path asked for, in order.
  int hits(const std::string& path) const;
  std::vector<std::string> paths() const;

 private:
  struct File {
    std::string body;
    Headers headers;
  };
  bool readable(int fd) const;
  void acceptLoop();
  void answer(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds, only the destructor joins
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> paths_;
};

}  // namespace parlette::test
