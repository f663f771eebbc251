// Downloads in the real `parlette` (ctest runs each test in xvfb-run and dbus-run-session, with
// temporary home and XDG folders): the page (pages/downloads/) clicks download links as the
// client's download buttons do, the files come from a small HTTP server on 127.0.0.1 that stands
// in for the chat server, and the test reads the Downloads folder named in the user's XDG
// user-dirs.dirs, the shell's log and the page's report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell_process.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using parlette::test::kWait;
using parlette::test::readFile;
using parlette::test::ShellProcess;

// Answers GET requests on 127.0.0.1 from a fixed table of paths (404 otherwise), one thread a
// connection, and remembers the paths asked for.
class FileServer {
 public:
  struct File {
    std::string disposition;  // Content-Disposition, or none when empty
    std::string body;
  };

  explicit FileServer(std::map<std::string, File> files) : files_(std::move(files)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("file server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FileServer() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listener_);
  }

  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  // Waits up to 100 ms for fd to become readable; false when stopping or on a timeout.
  bool readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return !stopping_ && poll(&p, 1, 100) > 0;
  }

  void acceptLoop() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { answer(fd); });
    }
  }

  void answer(int fd) {
    std::string request;
    char buf[4096];
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos) {
      if (!readable(fd)) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      const std::string path = request.substr(first + 1, second - first - 1);
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
      }
      std::string head;
      std::string body;
      if (auto it = files_.find(path); it != files_.end()) {
        body = it->second.body;
        head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
        if (!it->second.disposition.empty()) {
          head += "Content-Disposition: " + it->second.disposition + "\r\n";
        }
      } else {
        body = "not found\n";
        head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
      }
      const std::string reply = head + "Content-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
      for (size_t sent = 0; sent < reply.size();) {
        const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
    }
    close(fd);
  }

  std::map<std::string, File> files_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds, only the destructor joins
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// The chat server's one file. Its suggested name loses the blanks and dots around it and, as it
// begins with a reserved device name, gets "_" in front (WebKit itself turns characters such as
// ":" or "?" into "_" before the guard sees the name).
const std::string kFilePath = "/files/f1";
const std::string kSuggested = " .Con.report.txt. ";
const std::string kSaved = "_Con.report.txt";
const std::string kSavedAgain = "_Con.report (1).txt";
const std::string kBody = "quarterly figures\n";

class Downloads : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() / ("parlette-dl-" + std::to_string(getpid()) + "-" +
                                        info->test_suite_name() + info->name());
    page = root / "page";
    downloads = root / "home" / "Fetched";
    fs::remove_all(root);
    fs::create_directories(root / "config");
    fs::create_directories(page);
    // The Downloads folder as the desktop names it (not the default "~/Downloads").
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    fs::create_directories(downloads);
    const fs::path pages = PARLETTE_TEST_PAGES;
    fs::copy_file(pages / "harness.js", page / "harness.js");
    for (const char* name : {"downloads.js", "foreign.html", "foreign.js"}) {
      fs::copy_file(pages / "downloads" / name, page / name);
    }
    std::ofstream(page / "index.html")
        << "<!doctype html><meta charset=\"utf-8\"><title>downloads</title><body>\n"
           "<script src=\"/plan.js\"></script><script src=\"/harness.js\"></script>"
           "<script src=\"/downloads.js\"></script>\n";
    env = {{"HOME", (root / "home").string()},
           {"XDG_DATA_HOME", (root / "data").string()},
           {"XDG_CONFIG_HOME", (root / "config").string()},
           {"XDG_CACHE_HOME", (root / "cache").string()},
           {"PARLETTE_PAGE_DIR", page.string()},
           {"PARLETTE_SERVER", server.origin()},
           {"PARLETTE_NO_OPEN", ""}};
  }
  void TearDown() override {
    if (HasFailure() && shell) {
      for (const std::string& l : shell->lines()) std::cerr << l << "\n";
    }
    shell.reset();
    fs::remove_all(root);
  }

  void start(const json& plan, const std::map<std::string, std::string>& extra = {}) {
    std::ofstream(page / "plan.js") << "window.PLAN = " << plan.dump() << ";\n";
    auto e = env;
    for (const auto& [k, v] : extra) e[k] = v;
    shell = std::make_unique<ShellProcess>(std::vector<std::string>{}, e);
  }
  // Lets the page go on past step n.
  void openGate(int n) const { std::ofstream(page / ("gate-" + std::to_string(n) + ".txt")) << n; }

  // Waits until the file exists with exactly `body` (it is written while the download runs).
  bool waitForFile(const fs::path& file, const std::string& body) const {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(file) && readFile(file) == body) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool waitForLog(const std::string& line) const {
    return shell->waitForLine("[parlette] " + line).has_value();
  }

  std::set<std::string> downloaded() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  FileServer server{{{kFilePath, {"attachment; filename=\"" + kSuggested + "\"", kBody}}}};
  fs::path root;
  fs::path page;
  fs::path downloads;
  std::map<std::string, std::string> env;
  std::unique_ptr<ShellProcess> shell;
};

TEST_F(Downloads, FromServerSavedUnderSafeNameWithoutOverwriting) {
  start(json::array({
      {{"path", kFilePath}, {"name", "f1"}},
      {{"path", kFilePath}, {"name", "f1"}},
      // A file the page made itself (a blob of the app origin) is just as welcome.
      {{"blob", "made by the page\n"}, {"name", "prn.notes.txt"}},
  }));
  ASSERT_TRUE(waitForFile(downloads / kSaved, kBody));
  // The user changes the saved file; the same name again gets the first free suffix and leaves
  // the user's file as it is.
  std::ofstream(downloads / kSaved) << "edited\n";
  openGate(0);
  ASSERT_TRUE(waitForFile(downloads / kSavedAgain, kBody));
  openGate(1);
  ASSERT_TRUE(waitForFile(downloads / "_prn.notes.txt", "made by the page\n"));
  openGate(2);
  auto r = shell->report();
  EXPECT_FALSE(r.contains("failed")) << r["failed"];
  EXPECT_EQ(r["stayed"], true);
  EXPECT_EQ(downloaded(), (std::set<std::string>{kSaved, kSavedAgain, "_prn.notes.txt"}));
  EXPECT_EQ(readFile(downloads / kSaved), "edited\n");
  EXPECT_EQ(shell->count("[parlette] navigation blocked"), 0u);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{kFilePath, kFilePath}));
}

TEST_F(Downloads, FromAnotherOriginRefused) {
  // The main window follows the server's file under another origin (same host and port, named
  // "localhost"); a page of another origin in a second window offers a blob of its own.
  start(json::array({{{"path", kFilePath}, {"origin", "other"}, {"name", "f1"}}}),
        {{"PARLETTE_EXTRA_VIEW", "parlette-foreign://localhost/foreign.html"}});
  EXPECT_TRUE(waitForLog("navigation blocked"));
  EXPECT_TRUE(waitForLog("external link refused"));
  EXPECT_TRUE(shell->waitForLine("[parlette] page title (extra): clicked"));
  EXPECT_TRUE(waitForLog("download refused"));
  openGate(0);
  auto r = shell->report();
  EXPECT_FALSE(r.contains("failed")) << r["failed"];
  EXPECT_EQ(r["stayed"], true);
  EXPECT_EQ(shell->count("[parlette] download refused"), 1u);
  EXPECT_TRUE(downloaded().empty());
  EXPECT_TRUE(server.paths().empty());
}

TEST_F(Downloads, RefusedWhenEveryNameIsTaken) {
  std::map<std::string, std::string> taken{{kSaved, "kept\n"}};
  for (int n = 1; n <= 999; ++n) {
    taken["_Con.report (" + std::to_string(n) + ").txt"] = "kept " + std::to_string(n) + "\n";
  }
  for (const auto& [name, body] : taken) std::ofstream(downloads / name) << body;
  start(json::array({{{"path", kFilePath}, {"name", "f1"}}}));
  EXPECT_TRUE(waitForLog("download refused: no free name"));
  openGate(0);
  auto r = shell->report();
  EXPECT_FALSE(r.contains("failed")) << r["failed"];
  EXPECT_EQ(r["stayed"], true);
  std::map<std::string, std::string> now;
  for (const std::string& name : downloaded()) now[name] = readFile(downloads / name);
  EXPECT_EQ(now, taken);
}

}  // namespace
