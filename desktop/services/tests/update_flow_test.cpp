// Update check and apply end to end: a key pair and signatures made by the minisign tool, the
// manifest and installer served over HTTP on 127.0.0.1, fetched with curl, run as a process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/linux/curl_http_client.hpp"
#include "services/linux/installer_launcher.hpp"
#include "services/update/update_service.hpp"

namespace parlette::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One-request-per-connection HTTP server on 127.0.0.1 with a fixed table of answers.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("cannot listen");
    }
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void put(const std::string& path, std::string body) {
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  int hits(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::istringstream line(request);
      std::string method, path;
      line >> method >> path;
      std::string status = "404 Not Found", body = "not found";
      {
        const std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto it = files_.find(path); it != files_.end()) {
          status = "200 OK";
          body = it->second;
        }
      }
      std::string response = "HTTP/1.1 " + status;
      response += "\r\nContent-Length: " + std::to_string(body.size());
      response += "\r\nConnection: close\r\n\r\n";
      response += body;
      (void)!write(c, response.data(), response.size());
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

int run(const std::string& command) { return std::system(command.c_str()); }

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("parlette-update-test-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(run("minisign -G -W -q -p " + (dir / "key.pub").string() + " -s " +
                  (dir / "key.sec").string() + " >/dev/null"),
              0);
    ranMarker = dir / "installer-ran";
    installer = "#!/bin/sh\necho ran > '" + ranMarker.string() + "'\n";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The minisign signature of `data` (Base64 of the .minisig file), with a trusted comment.
  std::string sign(const std::string& data, const std::string& trusted, bool legacy = false) {
    const fs::path file = dir / "signed.bin";
    std::ofstream(file, std::ios::binary) << data;
    const std::string sig = (dir / "signed.minisig").string();
    EXPECT_EQ(run("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " +
                  (dir / "key.sec").string() + " -m " + file.string() + " -x " + sig + " -t '" +
                  trusted + "'"),
              0);
    return base64(readAll(sig));
  }

  std::string manifest(const std::string& version, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + server.url("/dl/parlette-setup.sh") +
           R"(","signature":")" + signature + R"("}}})";
  }

  std::unique_ptr<UpdateService> service(const std::string& endpoint) {
    UpdateSettings settings{endpoint, base64(readAll(dir / "key.pub")), "0.1.7", "linux", "x86_64"};
    UpdateService::Hooks hooks{[this](std::string_view l) {
                                 const std::lock_guard lock(mutex);
                                 logs.emplace_back(l);
                               },
                               [this](const std::string& v) {
                                 const std::lock_guard lock(mutex);
                                 updates.push_back(v);
                               },
                               [this](const std::string& k, const std::string& d) {
                                 const std::lock_guard lock(mutex);
                                 errors.push_back(k + "/" + d);
                               },
                               [this] { ++cleanMarks; },
                               [this] { ++cleanClears; },
                               [this] { ++restarts; }};
    return std::make_unique<UpdateService>(
        std::make_shared<linux_backend::CurlHttpClient>("parlette-test"),
        std::make_shared<linux_backend::ProcessInstallerLauncher>(dir / "staging"), settings,
        hooks);
  }

  std::string endpoint() { return server.url("/parlette/latest/{{target}}-{{arch}}.json"); }
  const std::string manifestPath = "/parlette/latest/linux-x86_64.json";

  LocalHttpServer server;
  fs::path dir, ranMarker;
  std::string installer;
  std::mutex mutex;
  std::vector<std::string> logs, updates, errors;
  std::atomic<int> cleanMarks{0}, cleanClears{0}, restarts{0};
};

TEST_F(UpdateFlow, GoodInstallerRunsForBothSignatureAlgorithms) {
  for (const bool legacy : {false, true}) {
    fs::remove(ranMarker);
    server.put("/dl/parlette-setup.sh", installer);
    server.put(manifestPath,
               manifest("0.2.0", sign(installer, "timestamp:1\tversion:0.2.0", legacy)));
    auto updater = service(endpoint());
    updater->checkOnce();
    ASSERT_EQ(updates, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(logs.back(), "update available: 0.2.0");
    ASSERT_TRUE(updater->apply().ok());
    for (int i = 0; i < 250 && !fs::exists(ranMarker); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readAll(ranMarker), "ran\n") << (legacy ? "Ed" : "ED");
    EXPECT_EQ(cleanMarks, 2);  // before the installer starts, and before the restart
    EXPECT_EQ(cleanClears, 0);
    EXPECT_EQ(restarts, 1);
    updates.clear();
    cleanMarks = 0;
    restarts = 0;
  }
}

TEST_F(UpdateFlow, BadSignatureOrWrongSignedVersionStartsNothing) {
  struct Case {
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {sign("another file", "version:0.2.0"), "update: the signature does not match the file"},
      {sign(installer, "timestamp:1\tversion:0.3.0"),
       "update: the signed version 0.3.0 is not 0.2.0"},
      {sign(installer, "timestamp:1"), "update: the signature names no version"},
  };
  server.put("/dl/parlette-setup.sh", installer);
  for (const auto& c : cases) {
    server.put(manifestPath, manifest("0.2.0", c.signature));
    auto updater = service(endpoint());
    updater->checkOnce();
    ASSERT_TRUE(updater->pending());
    EXPECT_EQ(updater->apply().error().text, c.error);
    EXPECT_EQ(updater->apply().error().text, "update: none pending");
  }
  // The manifest points at an installer that is not there.
  server.put(manifestPath, manifest("0.2.0", cases[1].signature));
  server.put("/dl/parlette-setup.sh", "");
  auto updater = service(endpoint());
  updater->checkOnce();
  EXPECT_NE(updater->apply().error().text.find("update: "), std::string::npos);
  EXPECT_FALSE(fs::exists(ranMarker));
  EXPECT_EQ(cleanMarks, 0);
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateFlow, MissingManifestIsReportedAndUnreachableServerIsNot) {
  auto updater = service(endpoint());
  updater->checkOnce();  // 404
  EXPECT_EQ(errors, std::vector<std::string>{"Network/404"});
  EXPECT_EQ(logs.back(), "update check failed: manifest request failed with status: 404");

  // A port nobody listens on.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  const int closedPort = ntohs(addr.sin_port);
  close(probe);
  auto offline = service("http://127.0.0.1:" + std::to_string(closedPort) + "/m.json");
  offline->checkOnce();
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(logs.back().rfind("update check failed: ", 0), 0u) << logs.back();
  EXPECT_TRUE(updates.empty());
}

TEST_F(UpdateFlow, TaskChecksAfterTheDelayThenAtTheInterval) {
  server.put(manifestPath, manifest("0.1.7", "unused"));
  auto updater = service(endpoint());
  UpdateServiceTestSeam::setTimings(*updater, 100ms, 100ms);
  updater->startTask();
  for (int i = 0; i < 200 && server.hits(manifestPath) < 3; ++i) std::this_thread::sleep_for(10ms);
  updater->stopTask();
  EXPECT_GE(server.hits(manifestPath), 3);
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(updates.empty());  // same version: nothing to offer, nothing logged
  EXPECT_TRUE(logs.empty());
}

TEST(UpdateTransport, CancelEndsAStalledRequest) {
  // Accepts the connection and never answers: only the cancel can end the request before the
  // transfer's own limits (a minute of silence).
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m.json";

  linux_backend::CurlHttpClient client("parlette-test");
  std::atomic<bool> returned{false};
  Result<HttpResponse, UpdateError> answer = UpdateError{UpdateErrorKind::Endpoint, "not run"};
  std::thread request([&] {
    answer = client.get(url, 1024);
    returned = true;
  });
  const int accepted = accept(fd, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  EXPECT_FALSE(returned);
  client.cancel();
  request.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, UpdateErrorKind::Transport);
  EXPECT_NE(answer.error().message.find("abort"), std::string::npos) << answer.error().message;
  // Later requests are refused at once.
  auto again = client.get(url, 1024);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "cancelled");
  close(accepted);
  close(fd);
}

}  // namespace
}  // namespace parlette::services
