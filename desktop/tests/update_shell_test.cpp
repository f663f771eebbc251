// Updates in the real shell: parlette-update-testing (the shell with the loopback test transport
// and short task timings) under Xvfb and its own session bus, against a manifest and installer
// served here on 127.0.0.1 and signed with a key pair made by the minisign tool. The page
// (pages/update/) reports the events and update_apply outcomes through its title.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/local_http_server.hpp"
#include "support/minisign_fixture.hpp"
#include "support/shell_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlette::test::ChildProcess;
using parlette::test::kTitle;
using parlette::test::LocalHttpServer;
using parlette::test::readFile;
using parlette::test::waitForTitle;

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
    root = parlette::test::freshTestRoot("parlette-upd");
    parlette::test::copyTestPage(PARLETTE_TEST_PAGES, "update", root / "page");
    ASSERT_TRUE(keys.create(root / "keys"));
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

  ChildProcess::Env env(const std::string& endpoint) const {
    return parlette::test::homeEnv(root, {{"PARLETTE_PAGE_DIR", (root / "page").string()},
                                          {"PARLETTE_SERVER", "http://127.0.0.1:9"},
                                          {"PARLETTE_TEST_UPDATE_ENDPOINT", endpoint},
                                          {"PARLETTE_TEST_UPDATE_PUBKEY", keys.publicKey()},
                                          {"PARLETTE_TEST_UPDATE_FIRST_MS", "200"},
                                          {"PARLETTE_TEST_UPDATE_INTERVAL_MS", "700"}});
  }
  std::unique_ptr<ChildProcess> start(const std::string& endpoint,
                                      const std::string& program = PARLETTE_UPDATE_BIN) {
    return std::make_unique<ChildProcess>(program, std::vector<std::string>{}, env(endpoint));
  }
  std::string endpoint() const { return server.url("/parlette/latest/{{target}}-{{arch}}.json"); }

  void offer(const std::string& version, const std::string& signature) {
    server.put(manifestPath, R"({"version":")" + version +
                                 R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
                                 R"("platforms":{")" + "linux-" + kArch + R"(":{"url":")" +
                                 server.url("/dl/parlette-setup.sh") + R"(","signature":")" +
                                 signature + R"("}}})");
  }
  // The running version: no update, no event, no log line.
  void offerNothing() { offer("0.1.7", keys.sign(installer, "timestamp:1\tversion:0.1.7")); }

  // The page subscribed to both events; a call before any offer found nothing pending.
  static void expectListening(ChildProcess& shell) {
    EXPECT_EQ(waitForTitle(shell, "early:"), R"({"err":"update: none pending"})") << shell.log();
    ASSERT_TRUE(shell.waitForLine(kTitle + "listening")) << shell.log();
  }

  fs::path crashDir() const { return root / "data" / "app.parlette.desktop" / "crash"; }

  fs::path root, ranMarker;
  parlette::test::MinisignKeys keys;
  std::string installer;
  const std::string manifestPath = std::string("/parlette/latest/linux-") + kArch + ".json";
  LocalHttpServer server;
};

TEST_F(UpdateShell, NewerVersionInstallsAndRestartsCleanly) {
  auto shell = start(endpoint());
  expectListening(*shell);
  offer("0.2.0", keys.sign(installer, "timestamp:1\tversion:0.2.0"));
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
  const auto starting = [](const std::string& l) { return l.starts_with(kStarting); };
  const auto first = shell->waitForIndex(starting);
  ASSERT_TRUE(first);
  const auto second = shell->waitForIndex(starting, *first + 1);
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
      {"another file's signature", keys.sign("another file", "timestamp:1\tversion:0.2.0"),
       "update: the signature does not match the file"},
      {"signed as another version", keys.sign(installer, "timestamp:1\tversion:0.3.0"),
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
    EXPECT_EQ(waitForTitle(*shell, "update:"), R"({"version":"0.2.0"})") << shell->log();
    EXPECT_EQ(waitForTitle(*shell, "apply:"), R"({"err":")" + c.error + R"("})") << shell->log();
    // The update was taken out by the failed install and is not put back.
    EXPECT_EQ(waitForTitle(*shell, "apply-again:"), R"({"err":"update: none pending"})");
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
  EXPECT_EQ(waitForTitle(*shell, "update-error:"),
            R"({"stage":"check","kind":"Network","detail":"404"})")
      << shell->log();
  EXPECT_TRUE(shell->waitForLine(
      "[parlette] update check failed: manifest request failed with status: 404"));
  EXPECT_EQ(shell->countPrefix(kTitle + "update:"), 0u);
}

TEST_F(UpdateShell, UnreachableServerIsNotReported) {
  const std::string closed =
      "http://127.0.0.1:" + std::to_string(parlette::test::closedLoopbackPort()) +
      "/parlette/latest/{{target}}-{{arch}}.json";

  auto shell = start(closed);
  expectListening(*shell);
  const auto failed = [](const std::string& l) {
    return l.starts_with("[parlette] update check failed: ");
  };
  // Three more failed checks after the page listens, each logged and none reported.
  const auto listening =
      shell->waitForIndex([](const std::string& l) { return l == kTitle + "listening"; });
  ASSERT_TRUE(listening);
  std::optional<size_t> at = *listening;
  for (int i = 0; i < 3 && at; ++i) at = shell->waitForIndex(failed, *at + 1);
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
