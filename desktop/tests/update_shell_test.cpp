// Updates in the real shell: parlette-update-testing (the shell with the loopback test transport
// and short task timings) under Xvfb and its own session bus, against a manifest and installer
// served here on 127.0.0.1 and signed with a key pair made by the minisign tool. The page
// (pages/update/) reports the events and update_apply outcomes through its title.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be busy; nothing here measures time.
constexpr auto kWait = 120s;
const std::string kTitle = "[parlette] page title (main): ";
const std::string kStarting = "[parlette] starting; account=";
const std::string kUncleanLog =
    "[parlette] previous run ended without a clean shutdown: recorded for the next report";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// One-request-per-connection HTTP server on 127.0.0.1; answers 404 for paths it does not hold.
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
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void put(const std::string& path, std::string body) {
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  void remove(const std::string& path) {
    const std::lock_guard lock(mutex_);
    files_.erase(path);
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

// One run of a shell executable, its standard error read line by line (a copy it restarts
// writes to the same pipe).
class ShellProcess {
 public:
  ShellProcess(const std::string& program, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key.starts_with("PARLETTE_") || env.contains(key)) continue;
      envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    std::vector<char*> argv{arg0.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readLines(fd); });
  }
  ~ShellProcess() {
    if (!exited()) {
      kill(pid_, SIGKILL);
      waitExit();
    }
    if (reader_.joinable()) reader_.join();
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  // The index of the first line at or after `from` that matches; nullopt after the wait.
  std::optional<size_t> waitFor(const std::function<bool(const std::string&)>& match,
                                size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<size_t> found;
    changed_.wait_for(lock, kWait, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = i;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }
  std::optional<size_t> waitForLine(const std::string& exact, size_t from = 0) {
    return waitFor([&](const std::string& l) { return l == exact; }, from);
  }
  // The text after "{kTitle}{prefix}" of the first such title.
  std::optional<std::string> waitForTitle(const std::string& prefix) {
    const std::string head = kTitle + prefix;
    auto at = waitFor([&](const std::string& l) { return l.starts_with(head); });
    if (!at) return std::nullopt;
    return lines()[*at].substr(head.size());
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t countPrefix(const std::string& prefix) const {
    const auto all = lines();
    return static_cast<size_t>(
        std::ranges::count_if(all, [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  std::string log() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

  pid_t pid() const { return pid_; }
  bool exited() {
    if (status_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }
  std::optional<int> waitExit() {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!exited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return status_;
  }
  std::optional<int> terminate() {
    kill(pid_, SIGTERM);
    return waitExit();
  }

 private:
  void readLines(int fd) {
    std::string pending;
    char buf[4096];
    while (true) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

// Live processes running `program` that were handed to this process as orphans (it is their
// subreaper): a shell started again by the one a test ran.
std::vector<pid_t> adoptedCopies(const std::string& program) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string stat = readFile(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != getpid() || state == 'Z') continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == fs::canonical(program)) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

class UpdateShell : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Orphans of the shells (a restarted copy, installers) come to this process.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() / ("parlette-upd-" + std::to_string(getpid()) + "-" +
                                        info->test_suite_name() + info->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "keys");
    ASSERT_EQ(run("minisign -G -W -q -p " + (root / "keys" / "key.pub").string() + " -s " +
                  (root / "keys" / "key.sec").string() + " >/dev/null"),
              0);
    ranMarker = root / "installer-ran";
    installer = "#!/bin/sh\necho ran > '" + ranMarker.string() + "'\n";
    server.put("/dl/parlette-setup.sh", installer);
    offerNothing();
  }

  void TearDown() override {
    for (const pid_t pid : adoptedCopies(PARLETTE_UPDATE_BIN)) kill(pid, SIGKILL);
    // Reap whatever was adopted (the restarted copy, finished installers).
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    fs::remove_all(root);
  }

  static int run(const std::string& command) { return std::system(command.c_str()); }

  std::map<std::string, std::string> env(const std::string& endpoint) const {
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"PARLETTE_PAGE_DIR", std::string(PARLETTE_TEST_PAGES) + "/update"},
            {"PARLETTE_SERVER", "http://127.0.0.1:9"},
            {"PARLETTE_TEST_UPDATE_ENDPOINT", endpoint},
            {"PARLETTE_TEST_UPDATE_PUBKEY", base64(readFile(root / "keys" / "key.pub"))},
            {"PARLETTE_TEST_UPDATE_FIRST_MS", "200"},
            {"PARLETTE_TEST_UPDATE_INTERVAL_MS", "700"}};
  }
  std::unique_ptr<ShellProcess> start(const std::string& endpoint,
                                      const std::string& program = PARLETTE_UPDATE_BIN) {
    return std::make_unique<ShellProcess>(program, env(endpoint));
  }
  std::string endpoint() const { return server.url("/parlette/latest/{{target}}-{{arch}}.json"); }

  // Base64 of the minisign signature of `data` with this trusted comment.
  std::string sign(const std::string& data, const std::string& trusted) {
    const fs::path file = root / "keys" / "signed.bin";
    std::ofstream(file, std::ios::binary) << data;
    const std::string sig = (root / "keys" / "signed.minisig").string();
    EXPECT_EQ(run("minisign -S -q -s " + (root / "keys" / "key.sec").string() + " -m " +
                  file.string() + " -x " + sig + " -t '" + trusted + "'"),
              0);
    return base64(readFile(sig));
  }
  void offer(const std::string& version, const std::string& signature) {
    server.put(manifestPath, R"({"version":")" + version +
                                 R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                                 R"("platforms":{")" + "linux-" + kArch + R"(":{"url":")" +
                                 server.url("/dl/parlette-setup.sh") + R"(","signature":")" +
                                 signature + R"("}}})");
  }
  // The running version: no update, no event, no log line.
  void offerNothing() { offer("0.1.7", sign(installer, "timestamp:1\tversion:0.1.7")); }

  // The page subscribed to both events; a call before any offer found nothing pending.
  static void expectListening(ShellProcess& shell) {
    EXPECT_EQ(shell.waitForTitle("early:"), R"({"err":"update: none pending"})") << shell.log();
    ASSERT_TRUE(shell.waitForLine(kTitle + "listening")) << shell.log();
  }

  fs::path crashDir() const { return root / "data" / "app.parlette.desktop" / "crash"; }

  fs::path root, ranMarker;
  std::string installer;
  const std::string manifestPath = std::string("/parlette/latest/linux-") + kArch + ".json";
  LocalHttpServer server;
};

TEST_F(UpdateShell, NewerVersionInstallsAndRestartsCleanly) {
  auto shell = start(endpoint());
  expectListening(*shell);
  offer("0.2.0", sign(installer, "timestamp:1\tversion:0.2.0"));
  ASSERT_TRUE(shell->waitForLine("[parlette] update available: 0.2.0")) << shell->log();
  // Taken as pending; the restarted copy must not find it again. (The page's title for the
  // event may not be logged before the shell ends; the payload is checked in the next test.)
  offerNothing();

  // The installer ran, this run ended with code 0 and left no run marker.
  const auto status = shell->waitExit();
  ASSERT_TRUE(status) << shell->log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << shell->log();
  for (int i = 0; i < 500 && !fs::exists(ranMarker); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readFile(ranMarker), "ran\n");
  EXPECT_EQ(server.hits("/dl/parlette-setup.sh"), 1);
  EXPECT_EQ(shell->countPrefix("[parlette] restarting for the update"), 1u) << shell->log();
  EXPECT_EQ(shell->countPrefix(kTitle + "apply:"), 0u) << "update_apply answered\n" << shell->log();

  // The started copy is the next start: it finds no marker, so it records no unclean exit.
  const auto first = shell->waitFor([](const std::string& l) { return l.starts_with(kStarting); });
  ASSERT_TRUE(first);
  const auto second =
      shell->waitFor([](const std::string& l) { return l.starts_with(kStarting); }, *first + 1);
  ASSERT_TRUE(second) << "not started again\n" << shell->log();
  EXPECT_EQ(shell->countPrefix(kUncleanLog), 0u) << shell->log();
  EXPECT_FALSE(fs::exists(crashDir() / "panic.spool"));
  const auto copies = adoptedCopies(PARLETTE_UPDATE_BIN);
  ASSERT_EQ(copies.size(), 1u);
  kill(copies[0], SIGTERM);
  int copyStatus = 0;
  ASSERT_EQ(waitpid(copies[0], &copyStatus, 0), copies[0]);
  EXPECT_TRUE(WIFEXITED(copyStatus) && WEXITSTATUS(copyStatus) == 0) << copyStatus;
}

TEST_F(UpdateShell, BadSignatureOrSignedVersionStartsNothing) {
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another file's signature", sign("another file", "timestamp:1\tversion:0.2.0"),
       "update: the signature does not match the file"},
      {"signed as another version", sign(installer, "timestamp:1\tversion:0.3.0"),
       "update: the signed version 0.3.0 is not 0.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offerNothing();
    auto shell = start(endpoint());
    expectListening(*shell);
    offer("0.2.0", c.signature);
    ASSERT_TRUE(shell->waitForLine("[parlette] update available: 0.2.0")) << shell->log();
    offerNothing();
    EXPECT_EQ(shell->waitForTitle("update:"), R"({"version":"0.2.0"})") << shell->log();
    EXPECT_EQ(shell->waitForTitle("apply:"), R"({"err":")" + c.error + R"("})") << shell->log();
    // The update was taken out by the failed install and is not put back.
    EXPECT_EQ(shell->waitForTitle("apply-again:"), R"({"err":"update: none pending"})");
    EXPECT_FALSE(shell->exited());
    EXPECT_FALSE(fs::exists(ranMarker));
    EXPECT_EQ(shell->countPrefix("[parlette] restarting"), 0u);
    // Nothing marked this run as ending: its run marker is still there.
    EXPECT_TRUE(fs::exists(crashDir() / "running.marker"));
    const auto status = shell->terminate();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
}

TEST_F(UpdateShell, MissingManifestIsReported) {
  auto shell = start(endpoint());
  expectListening(*shell);
  server.remove(manifestPath);
  EXPECT_EQ(shell->waitForTitle("update-error:"),
            R"({"stage":"check","kind":"Network","detail":"404"})")
      << shell->log();
  EXPECT_TRUE(shell->waitForLine(
      "[parlette] update check failed: manifest request failed with status: 404"));
  EXPECT_EQ(shell->countPrefix(kTitle + "update:"), 0u);
}

TEST_F(UpdateShell, UnreachableServerIsNotReported) {
  // A port nothing listens on: bound, then closed.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                             "/parlette/latest/{{target}}-{{arch}}.json";

  auto shell = start(closed);
  expectListening(*shell);
  const auto failed = [](const std::string& l) {
    return l.starts_with("[parlette] update check failed: ");
  };
  // Three more failed checks after the page listens, each logged and none reported.
  const auto listening = shell->waitForLine(kTitle + "listening");
  ASSERT_TRUE(listening);
  std::optional<size_t> at = *listening;
  for (int i = 0; i < 3 && at; ++i) at = shell->waitFor(failed, *at + 1);
  ASSERT_TRUE(at) << shell->log();
  EXPECT_EQ(shell->countPrefix(kTitle + "update-error:"), 0u) << shell->log();
  EXPECT_EQ(shell->countPrefix(kTitle + "update:"), 0u);
}

// The release executable: no test transport, and none of the test build's switches.
TEST_F(UpdateShell, ReleaseBuildIgnoresTestSwitches) {
  const std::string binary = readFile(PARLETTE_BIN);
  ASSERT_FALSE(binary.empty());
  EXPECT_EQ(binary.find("PARLETTE_TEST_UPDATE"), std::string::npos);

  auto shell = start(endpoint(), PARLETTE_BIN);
  expectListening(*shell);
  if (!PARLETTE_RELEASE_UPDATES_CONFIGURED) {
    EXPECT_TRUE(
        shell->waitForLine("[parlette] updates off: this build has no update endpoint or key"));
  }
  EXPECT_EQ(shell->terminate(), 0);
}

}  // namespace
