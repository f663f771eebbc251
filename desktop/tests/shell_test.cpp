// Shell logic against the fake host: start-up, intake, commands, window handling, shutdown.
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "parlette/version.hpp"
#include "platform/fake/fake_host.hpp"
#include "shell/bridge.hpp"
#include "shell/log.hpp"

namespace parlette::shell {
namespace {

using json = nlohmann::ordered_json;

// The shell must never log the token part of this invite; the launch test checks that "AAAAbbbb"
// does not appear.
const std::string kInvite = "parlette://invite/AAAAbbbbCCCCdddd1234";
// A login link with a 40-character secret of 'p's, which must likewise never appear in the log.
const std::string kLogin = "parlette://login/WXYZ/" + std::string(40, 'p');

class ShellTest : public testing::Test {
 protected:
  // Unsets the variables that would point the shell's crash and page folders elsewhere. Each test
  // gets a temp folder named after it, emptied first so files from an earlier run cannot satisfy
  // its checks. Every shell log line is collected into `log`.
  void SetUp() override {
    unsetenv("PARLETTE_CRASH_DIR");
    unsetenv("PARLETTE_PAGE_DIR");
    unsetenv("PARLETTE_DEBUG_CRASH");
    dir = std::filesystem::path(testing::TempDir()) /
          ("shell-test-" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    host.dataDir = dir / "data";
    setLogCapture([this](std::string_view line) { log.emplace_back(line); });
  }
  // Runs the shell's exit path even when a test did not, so the marker is removed. The capture is
  // reset so later code does not write into a fixture that is gone.
  void TearDown() override {
    if (app) app->exiting();
    setLogCapture({});
  }

  void start(const std::optional<ConfigResult>& endpoints = std::nullopt) {
    shell = std::make_shared<Shell>();
    shell->endpoints = endpoints.value_or(parseServerOrigin("https://chat.example"));
    shell->account = shell->endpoints ? "session@" + shell->endpoints.value().serverOrigin : "";
    app = std::make_unique<ShellApp>(host, shell, ShellOptions{}, "tok");
    ASSERT_EQ(host.run("app.parlette.desktop", {"parlette"}, app->callbacks()), 0);
  }

  // Sends a bridge message with the token "tok", which matches the ShellApp's token, from the app
  // page's URL under the given window label, and parses the JSON reply.
  json call(const std::string& command, const json& args = json::object(),
            const std::string& label = "main") {
    const json message = {{"token", "tok"}, {"command", command}, {"args", args}};
    return json::parse(host.send(label, "parlette-app://localhost/index.html", message.dump()));
  }

  bool logged(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }
  std::vector<std::string> deliveredUrls() const {
    std::vector<std::string> urls;
    for (const std::string& s : host.scripts) {
      const auto at = s.find("{\"url\":\"");
      if (at != std::string::npos) urls.push_back(s.substr(at + 8, s.find('"', at + 8) - at - 8));
    }
    return urls;
  }

  std::filesystem::path dir;
  platform::FakeHost host;
  std::shared_ptr<Shell> shell;
  std::unique_ptr<ShellApp> app;
  std::vector<std::string> log;
};

// The marker lives in data/crash during a run and is removed by exiting(). The clean-shutdown flag
// is process-wide, so the test clears it for the tests after it.
TEST_F(ShellTest, SetupRunsInOrderAndCleanShutdownRemovesTheMarker) {
  host.launch = {"--flag", kInvite};
  start();
  const auto marker = dir / "data" / "crash" / "running.marker";
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(shell->crashDir.get(), dir / "data" / "crash");
  EXPECT_EQ(shell->runMarkerPath.get(), marker);

  // The index of the first log line equal to `line`, or log.size() when there is none.
  const auto pos = [&](std::string_view line) {
    return std::ranges::find(log, line) - log.begin();
  };
  EXPECT_LT(pos("starting; account=session@https://chat.example"),
            pos("deeplink held until the page is ready parlette://invite/<redacted>"));
  const auto callPos = [&](std::string_view c) {
    return std::ranges::find(host.calls, c) - host.calls.begin();
  };
  // The deep-link scheme is registered before the app's scheme, and the app's scheme before the
  // main window is created.
  EXPECT_LT(callPos("register-url-scheme parlette"), callPos("register-scheme parlette-app"));
  EXPECT_LT(callPos("register-scheme parlette-app"), callPos("create-window main"));
  ASSERT_EQ(host.windows.size(), 1u);
  EXPECT_EQ(host.windows[0].url, "parlette-app://localhost/index.html");
  EXPECT_EQ(host.windows[0].title, "Parlette");
  EXPECT_EQ(host.windows[0].minWidth, 800);
  EXPECT_EQ(host.windows[0].height, 800);

  app->exiting();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(cleanShutdown().load());
  clearCleanShutdown();
}

TEST_F(ShellTest, ShellConfigAnswersTheOriginOrTheConfigError) {
  start();
  const json ok = call("shell_config");
  ASSERT_TRUE(ok["ok"]);
  EXPECT_EQ(ok["value"].dump(),
            R"({"serverOrigin":"https://chat.example","apiBase":"https://chat.example/api",)"
            R"("wsBase":"wss://chat.example/events","version":")" +
                std::string(appVersion()) + R"(","platform":"linux"})");
  // Ends and drops the first app and clears the log, so the second start with a bad scheme is
  // checked on its own lines.
  app->exiting();
  app.reset();
  log.clear();
  start(parseServerOrigin("ftp://chat.example"));
  EXPECT_TRUE(logged("starting; account=<no server configured>"));
  EXPECT_EQ(call("shell_config"), (json{{"ok", false}, {"error", "config: BadScheme"}}));
}

TEST_F(ShellTest, LaunchLinksAreHeldAndDeliveredInOrderOnShellReady) {
  host.launch = {kLogin, "parlette://c/w/c1", "parlette://invite/", kInvite};
  start();
  EXPECT_TRUE(logged("deeplink held until the page is ready parlette://login/WXYZ/<redacted>"));
  EXPECT_TRUE(logged("ignored a malformed deep link (BadShape, 18 bytes)"));
  EXPECT_TRUE(host.scripts.empty());

  const json ready = call("shell_ready");
  EXPECT_EQ(ready["value"], (json{{"pendingLinks", 3}}));
  EXPECT_EQ(deliveredUrls(), (std::vector<std::string>{kLogin, "parlette://c/w/c1", kInvite}));
  EXPECT_EQ(call("shell_ready")["value"], (json{{"pendingLinks", 0}}));
  for (const std::string& line : log) {
    EXPECT_EQ(line.find(std::string(40, 'p')), std::string::npos) << line;
    EXPECT_EQ(line.find("AAAAbbbb"), std::string::npos) << line;
  }
}

TEST_F(ShellTest, SecondInstanceOffersLinksAndRevealsOnlyWhenOneParsed) {
  start();
  call("shell_ready");
  host.calls.clear();
  // The uppercase "C" makes the link malformed, so intake triggers no reveal calls at all.
  app->intakeLinks({"parlette://C/w/c"});
  EXPECT_TRUE(host.calls.empty());  // malformed only: no reveal
  // The same link twice: the first is delivered and the second is logged as a duplicate, yet the
  // window is revealed twice.
  host.callbacks.secondInstance({"parlette://c/w/c2", "parlette://c/w/c2"}, "/");
  EXPECT_TRUE(logged("deeplink delivered parlette://c/w/c2"));
  EXPECT_TRUE(logged("deeplink ignored (duplicate) parlette://c/w/c2"));
  EXPECT_EQ(deliveredUrls(), (std::vector<std::string>{"parlette://c/w/c2"}));
  const std::vector<std::string> reveal{"show main", "unminimize main", "focus main"};
  std::vector<std::string> twice = reveal;
  twice.insert(twice.end(), reveal.begin(), reveal.end());
  EXPECT_EQ(host.calls, twice);  // once by the intake, once by the handler
}

TEST_F(ShellTest, ClosingMainHidesItAndOtherWindowsClose) {
  start();
  // Closing main returns false (refused) and hides the window instead; any other label may close.
  EXPECT_FALSE(host.callbacks.windowCloseRequested("main"));
  EXPECT_EQ(host.calls.back(), "hide main");
  EXPECT_TRUE(host.callbacks.windowCloseRequested("extra"));
}

TEST_F(ShellTest, FocusOffersAFreshNotificationLinkOnce) {
  start();
  call("shell_ready");
  const auto now = [this] { return static_cast<std::int64_t>(shell->msSinceStart()); };
  // A link stamped with the current time opens once on focus, and a second focus delivers nothing.
  // A stamp 15001 ms old is past the limit, is not delivered, and afterwards takeOnFocus has
  // nothing left to return.
  shell->notifyLink.replace("parlette://c/w/n1", now());
  host.callbacks.windowFocusGained("main");
  host.callbacks.windowFocusGained("main");
  EXPECT_EQ(deliveredUrls(), (std::vector<std::string>{"parlette://c/w/n1"}));
  shell->notifyLink.replace("parlette://c/w/n2", now() - 15001);  // expired
  host.callbacks.windowFocusGained("main");
  EXPECT_EQ(deliveredUrls().size(), 1u);
  EXPECT_FALSE(shell->notifyLink.takeOnFocus(now()));
}

// Stands in for the desktop's notification server, badge and tray.
struct RecordingNotify final : services::NotifyBackend {
  // Sets the return value of showNotification, so a test can simulate a notification that failed.
  bool accept = true;
  std::vector<std::string> shown;
  std::vector<std::uint32_t> badges;
  std::vector<std::string> tooltips;
  bool showNotification(std::string_view title, std::string_view body) override {
    shown.push_back(std::string(title) + "|" + std::string(body));
    return accept;
  }
  void setBadge(std::uint32_t count) override { badges.push_back(count); }
  void setTrayTooltip(std::string_view text) override { tooltips.emplace_back(text); }
};

class ShellNotifyTest : public ShellTest {
 protected:
  // The backend factory stores the TraySetup so tests can call activate and quit, and records
  // "build-tray" in host.calls to check the order. When failTray is set, it returns null with an
  // error. `notify` points into the backend owned by the app.
  void startWithTray(bool korean = false) {
    shell = std::make_shared<Shell>();
    shell->endpoints = parseServerOrigin("https://chat.example");
    ShellServices services;
    services.uiPrefersKorean = [korean] { return korean; };
    services.makeNotifyBackend = [this](TraySetup setup, std::string& error) {
      tray = std::move(setup);
      host.calls.emplace_back("build-tray");
      if (failTray) {
        error = "no session bus";
        return std::unique_ptr<services::NotifyBackend>();
      }
      auto backend = std::make_unique<RecordingNotify>();
      notify = backend.get();
      return std::unique_ptr<services::NotifyBackend>(std::move(backend));
    };
    app = std::make_unique<ShellApp>(host, shell, ShellOptions{}, "tok", std::move(services));
    runResult = host.run("app.parlette.desktop", {"parlette"}, app->callbacks());
  }
  bool failTray = false;
  int runResult = 0;
  TraySetup tray;
  RecordingNotify* notify = nullptr;
};

TEST_F(ShellNotifyTest, TrayIsBuiltBeforeTheWindowInTheUserLanguage) {
  // Both languages run in one fixture: the calls are cleared and the app is replaced each round,
  // with exiting() run before the next one.
  for (const bool korean : {false, true}) {
    host.calls.clear();
    startWithTray(korean);
    ASSERT_EQ(runResult, 0);
    EXPECT_EQ(tray.tooltip, "Parlette");
    EXPECT_EQ(tray.openText, korean ? "Parlette 열기" : "Open Parlette");
    EXPECT_EQ(tray.quitText, korean ? "종료" : "Quit");
    const auto at = [this](std::string_view c) { return std::ranges::find(host.calls, c); };
    EXPECT_LT(at("build-tray"), at("create-window main"));
    app->exiting();
  }
}

TEST_F(ShellNotifyTest, ATrayThatCannotBeBuiltEndsStartUp) {
  failTray = true;
  startWithTray();
  // A tray backend that cannot be built fails the whole run with kHostBuildFailed and logs its
  // error after "tray: ".
  EXPECT_EQ(runResult, platform::kHostBuildFailed);
  EXPECT_TRUE(logged("tray: no session bus"));
}

TEST_F(ShellNotifyTest, NotificationsBadgeAndTheFocusLink) {
  startWithTray();
  ASSERT_NE(notify, nullptr);
  call("shell_ready");
  EXPECT_EQ(call("notify_show", {{"title", "A\u202e  b"},
                                 {"body", " hi\n there "},
                                 {"link", "parlette://c/w1/c1"},
                                 {"tag", "c1"}}),
            (json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(notify->shown, (std::vector<std::string>{"A b|hi there"}));
  EXPECT_EQ(call("notify_show", {{"title", "t"}, {"body", " \t "}})["value"], false);
  EXPECT_EQ(notify->shown.size(), 1u);

  // The count is stored and sent to the badge in full, but the tooltip caps it at "99+".
  EXPECT_EQ(call("badge_set", {{"count", 250}}), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(shell->unreadCount.get(), 250u);
  EXPECT_EQ(notify->badges, (std::vector<std::uint32_t>{250}));
  EXPECT_EQ(notify->tooltips.back(), "Parlette — 99+ unread");

  // A failed toast keeps no link; the earlier one still opens on focus, once.
  notify->accept = false;
  EXPECT_EQ(
      call("notify_show", {{"title", "t"}, {"body", "b"}, {"link", "parlette://c/w1/c2"}})["value"],
      false);
  host.callbacks.windowFocusGained("main");
  host.callbacks.windowFocusGained("main");
  EXPECT_EQ(deliveredUrls(), (std::vector<std::string>{"parlette://c/w1/c1"}));
}

// Tray activate reveals a hidden main window. Quit removes the run marker and asks the host to
// exit with code 0.
TEST_F(ShellNotifyTest, TrayClicksRevealAndQuitEndsCleanly) {
  startWithTray();
  ASSERT_EQ(runResult, 0);
  host.callbacks.windowCloseRequested("main");
  host.calls.clear();
  tray.activate();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  const auto marker = dir / "data" / "crash" / "running.marker";
  ASSERT_TRUE(std::filesystem::exists(marker));
  tray.quit();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(host.exitRequested, 0);
}

TEST_F(ShellTest, RefusedCallersAndCommandsWithoutTheirFacilityFailPlainly) {
  start();
  const json notAllowed = {{"ok", false}, {"error", "not_allowed"}};
  // A caller with the label "extra" is refused, and so is a message without a token from a
  // different URL. Without their services, the secret, update and badge commands report
  // "unavailable". A negative count is rejected with an error that names `count`, and the unread
  // count stays 0.
  EXPECT_EQ(call("shell_config", json::object(), "extra"), notAllowed);
  EXPECT_EQ(
      json::parse(host.send("main", "parlette-app://localhost/", R"({"command":"shell_config"})")),
      notAllowed);
  EXPECT_EQ(json::parse(host.send("main", "parlette-app://localhost/", "not json"))["ok"], false);
  EXPECT_EQ(call("window_close")["error"], "unknown command: window_close");
  EXPECT_EQ(call("secret_get")["error"], "secret: unavailable");
  EXPECT_EQ(call("secret_set", {{"value", "v"}})["error"], "secret: unavailable");
  EXPECT_EQ(call("update_apply")["error"], "update: unavailable");
  EXPECT_EQ(call("badge_set", {{"count", 3}})["error"], "badge: unavailable");
  EXPECT_NE(call("badge_set", {{"count", -1}})["error"].get<std::string>().find("`count`"),
            std::string::npos);
  EXPECT_EQ(shell->unreadCount.get(), 0u);
  EXPECT_EQ(call("crash_take"), (json{{"ok", true}, {"value", json::array()}}));
}

TEST_F(ShellTest, NoDataFolderTurnsCrashRecordingOffAndFailedWindowFailsSetup) {
  // Without a data folder, crash recording is switched off with a logged reason. A window that
  // fails to open makes the run return kHostBuildFailed.
  host.dataDir.reset();
  host.failWindow = true;
  shell = std::make_shared<Shell>();
  app = std::make_unique<ShellApp>(host, shell, ShellOptions{}, "tok");
  EXPECT_EQ(host.run("app.parlette.desktop", {"parlette"}, app->callbacks()),
            platform::kHostBuildFailed);
  EXPECT_FALSE(shell->crashDir.get());
  EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& l) {
    return l.starts_with("native panic reports off: no app data directory (");
  }));
}

}  // namespace
}  // namespace parlette::shell
