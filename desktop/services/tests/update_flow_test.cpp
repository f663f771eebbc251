// Update check and apply end to end: a key pair and signatures made by the minisign tool, the
// manifest and installer served over HTTP on 127.0.0.1, fetched with curl, run as a process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/linux/curl_http_client.hpp"
#include "services/linux/installer_launcher.hpp"
#include "services/update/update_service.hpp"
#include "support/local_http_server.hpp"
#include "support/minisign_fixture.hpp"
#include "support/shell_support.hpp"

namespace parlette::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LocalHttpServer;
using test::readFile;

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps runs in parallel out of each other's directories.
    // remove_all first clears anything left from an earlier run.
    dir = fs::temp_directory_path() / ("parlette-update-test-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(keys.create(dir / "keys"));
    ranMarker = dir / "installer-ran";
    // The installer is a shell script that writes "ran" to the marker file, quoting the marker
    // path in single quotes.
    installer = "#!/bin/sh\necho ran > '" + ranMarker.string() + "'\n";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Builds a per-platform manifest whose only entry is linux-x86_64, pointing at this server's
  // installer URL.
  std::string manifest(const std::string& version, const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + server.url("/dl/parlette-setup.sh") +
           R"(","signature":")" + signature + R"("}}})";
  }

  std::unique_ptr<UpdateService> service(const std::string& endpoint) {
    // Current version 0.1.7 on linux x86_64, so a manifest version must be newer than 0.1.7 to be
    // offered.
    UpdateSettings settings{endpoint, keys.publicKey(), "0.1.7", "linux", "x86_64"};
    // The first three hooks lock mutex because startTask runs checks away from the test thread.
    // The counters are atomics for the same reason.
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

  // With target linux and arch x86_64, the placeholders expand to manifestPath.
  std::string endpoint() { return server.url("/parlette/latest/{{target}}-{{arch}}.json"); }
  const std::string manifestPath = "/parlette/latest/linux-x86_64.json";

  LocalHttpServer server;
  fs::path dir, ranMarker;
  test::MinisignKeys keys;
  std::string installer;
  std::mutex mutex;
  std::vector<std::string> logs, updates, errors;
  std::atomic<int> cleanMarks{0}, cleanClears{0}, restarts{0};
};

TEST_F(UpdateFlow, GoodInstallerRunsForBothSignatureAlgorithms) {
  for (const bool legacy : {false, true}) {
    // The marker is removed so the second pass proves the installer ran again.
    fs::remove(ranMarker);
    server.put("/dl/parlette-setup.sh", installer);
    server.put(manifestPath,
               manifest("0.2.0", keys.sign(installer, "timestamp:1\tversion:0.2.0", legacy)));
    auto updater = service(endpoint());
    updater->checkOnce();
    ASSERT_EQ(updates, std::vector<std::string>{"0.2.0"});
    EXPECT_EQ(logs.back(), "update available: 0.2.0");
    ASSERT_TRUE(updater->apply().ok());
    // The installer runs as its own process, so the test polls for the marker: 250 tries of 20 ms,
    // 5 s at most.
    for (int i = 0; i < 250 && !fs::exists(ranMarker); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readFile(ranMarker), "ran\n") << (legacy ? "Ed" : "ED");
    EXPECT_EQ(cleanMarks, 2);  // before the installer starts, and before the restart
    EXPECT_EQ(cleanClears, 0);
    EXPECT_EQ(restarts, 1);
    // A new service is built each pass but the fixture counters persist, so they are reset here.
    // logs is not cleared, and only its last line is checked.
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
  // Each case shows a signature problem and the exact error that apply reports for it.
  const std::vector<Case> cases = {
      {keys.sign("another file", "version:0.2.0"), "update: the signature does not match the file"},
      {keys.sign(installer, "timestamp:1\tversion:0.3.0"),
       "update: the signed version 0.3.0 is not 0.2.0"},
      {keys.sign(installer, "timestamp:1"), "update: the signature names no version"},
  };
  server.put("/dl/parlette-setup.sh", installer);
  for (const auto& c : cases) {
    server.put(manifestPath, manifest("0.2.0", c.signature));
    auto updater = service(endpoint());
    updater->checkOnce();
    ASSERT_TRUE(updater->pending());
    EXPECT_EQ(updater->apply().error().text, c.error);
    // A failed apply still consumes the pending update.
    EXPECT_EQ(updater->apply().error().text, "update: none pending");
  }
  // The manifest points at an installer that is not there.
  server.put(manifestPath, manifest("0.2.0", cases[1].signature));
  // The installer path now serves an empty body. The test checks only that the error starts with
  // the update prefix.
  server.put("/dl/parlette-setup.sh", "");
  auto updater = service(endpoint());
  updater->checkOnce();
  EXPECT_NE(updater->apply().error().text.find("update: "), std::string::npos);
  EXPECT_FALSE(fs::exists(ranMarker));
  // Nothing was started: no clean mark and no restart.
  EXPECT_EQ(cleanMarks, 0);
  EXPECT_EQ(restarts, 0);
}

TEST_F(UpdateFlow, MissingManifestIsReportedAndUnreachableServerIsNot) {
  auto updater = service(endpoint());
  updater->checkOnce();  // 404
  // A 404 is both logged and reported as Network with its status.
  EXPECT_EQ(errors, std::vector<std::string>{"Network/404"});
  EXPECT_EQ(logs.back(), "update check failed: manifest request failed with status: 404");

  // A port nobody listens on.
  auto offline =
      service("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/m.json");
  offline->checkOnce();
  // The connection failure is logged but not reported, so errors still holds only the 404.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(logs.back().rfind("update check failed: ", 0), 0u) << logs.back();
  EXPECT_TRUE(updates.empty());
}

TEST_F(UpdateFlow, TaskChecksAfterTheDelayThenAtTheInterval) {
  server.put(manifestPath, manifest("0.1.7", "unused"));
  auto updater = service(endpoint());
  // Sets both the first delay and the interval to 100 ms.
  UpdateServiceTestSeam::setTimings(*updater, 100ms, 100ms);
  updater->startTask();
  // Waits up to 200 × 10 ms = 2 s for three manifest requests.
  for (int i = 0; i < 200 && server.hits(manifestPath) < 3; ++i) std::this_thread::sleep_for(10ms);
  updater->stopTask();
  EXPECT_GE(server.hits(manifestPath), 3);
  // The hooks write under this mutex, so the test reads under it too.
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(updates.empty());  // same version: nothing to offer, nothing logged
  EXPECT_TRUE(logs.empty());
}

TEST(UpdateTransport, CancelEndsAStalledRequest) {
  // Accepts the connection and never answers: only the cancel can end the request before the
  // transfer's own limits (a minute of silence).
  int port = 0;
  // Fills port with the port the listening socket was bound to.
  const int fd = test::listenOnLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/m.json";

  linux_backend::CurlHttpClient client("parlette-test");
  std::atomic<bool> returned{false};
  Result<HttpResponse, UpdateError> answer = UpdateError{UpdateErrorKind::Endpoint, "not run"};
  // get blocks, so it runs on its own thread while the main thread accepts the connection and
  // cancels.
  std::thread request([&] {
    answer = client.get(url, 1024);
    returned = true;
  });
  const int accepted = accept(fd, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  EXPECT_FALSE(returned);
  // cancel, called from another thread, ends the stalled transfer with a Transport error whose
  // message mentions abort.
  client.cancel();
  request.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, UpdateErrorKind::Transport);
  EXPECT_NE(answer.error().message.find("abort"), std::string::npos) << answer.error().message;
  // Later requests are refused at once.
  auto again = client.get(url, 1024);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "cancelled");
  // Closes both sockets the test opened.
  close(accepted);
  close(fd);
}

}  // namespace
}  // namespace parlette::services
