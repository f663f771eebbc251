// The real `parlette` under Xvfb and its own session bus (ctest runs each test in xvfb-run and
// dbus-run-session), with temporary home and XDG folders. Tests read the shell's log, its files
// and what the test pages report through their titles (test mode: PARLETTE_PAGE_DIR).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "parlette/version.hpp"
#include "support/child_process.hpp"
#include "support/shell_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using parlette::test::ChildProcess;
using parlette::test::pageReport;
using parlette::test::readFile;
using parlette::test::waitForMapState;

class Integration : public testing::Test {
 protected:
  void SetUp() override {
    root = parlette::test::freshTestRoot("parlette-it");
    env = parlette::test::homeEnv(root, {{"PARLETTE_PAGE_DIR", PARLETTE_TEST_PAGES},
                                         {"PARLETTE_SERVER", "http://127.0.0.1:9"}});
  }
  void TearDown() override { fs::remove_all(root); }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {},
                                      const std::map<std::string, std::string>& extra = {}) {
    return std::make_unique<ChildProcess>(PARLETTE_BIN, args, parlette::test::overlay(env, extra));
  }

  fs::path defaultCrashDir() const { return root / "data" / "app.parlette.desktop" / "crash"; }

  // Serves one scenario page (pages/scenarios/{name}.js) instead of the harness.
  void useScenario(const std::string& name) {
    const fs::path dir = root / "page";
    const fs::path pages = PARLETTE_TEST_PAGES;
    fs::create_directories(dir);
    fs::copy_file(pages / "harness.js", dir / "harness.js");
    fs::copy_file(pages / "scenarios" / (name + ".js"), dir / "scenario.js");
    std::ofstream(dir / "index.html")
        << "<!doctype html><meta charset=\"utf-8\"><title>scenario</title><body>\n"
           "<script src=\"/harness.js\"></script><script src=\"/scenario.js\"></script>\n";
    env["PARLETTE_PAGE_DIR"] = dir.string();
  }

  fs::path root;
  std::map<std::string, std::string> env;
};

std::string version() { return std::string(parlette::appVersion()); }

using ShellConfig = Integration;
using Bridge = Integration;
using Links = Integration;
using Crash = Integration;

TEST_F(ShellConfig, ValidAndInvalidServer) {
  {
    // An empty PARLETTE_CRASH_DIR counts as unset: the XDG data folder is used.
    auto shell = start({}, {{"PARLETTE_CRASH_DIR", ""}});
    auto r = pageReport(*shell);
    ASSERT_TRUE(r.contains("config"));
    EXPECT_EQ(r["config"].dump(),
              R"({"ok":{"serverOrigin":"http://127.0.0.1:9","apiBase":"http://127.0.0.1:9/api",)"
              R"("wsBase":"ws://127.0.0.1:9/events","version":")" +
                  version() + R"(","platform":"linux"}})");
    EXPECT_EQ(r["configAgain"], r["config"]);
    EXPECT_EQ(shell->count("[parlette] starting; account=session@http://127.0.0.1:9"), 1u);
    EXPECT_TRUE(fs::exists(defaultCrashDir() / "running.marker"));
    // The scheme registration for the current user.
    const std::string entry =
        readFile(root / "data" / "applications" / "app.parlette.desktop.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/parlette;"), std::string::npos);
    // The icon the entry, the window, the tray item and notifications name.
    EXPECT_NE(entry.find("\nIcon=app.parlette.desktop\n"), std::string::npos);
    EXPECT_NE(readFile(root / "data" / "icons" / "hicolor" / "scalable" / "apps" /
                       "app.parlette.desktop.svg")
                  .find("<svg"),
              std::string::npos);
    EXPECT_NE(readFile(root / "config" / "mimeapps.list")
                  .find("x-scheme-handler/parlette=app.parlette.desktop.desktop"),
              std::string::npos);
    const auto status = shell->terminate();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(fs::exists(defaultCrashDir() / "running.marker"));
  }
  auto shell = start({}, {{"PARLETTE_SERVER", "ftp://chat.example"}});
  auto r = pageReport(*shell);
  EXPECT_EQ(r["config"], (json{{"err", "config: BadScheme"}}));
  EXPECT_EQ(r["configAgain"], r["config"]);
  EXPECT_EQ(shell->count("[parlette] starting; account=<no server configured>"), 1u);
  // The previous run ended cleanly: nothing to report.
  for (const std::string& l : shell->lines())
    EXPECT_FALSE(l.starts_with("[parlette] previous run")) << l;
  EXPECT_EQ(r["crash"], (json{{"ok", json::array()}}));
}

TEST_F(Bridge, ArgumentsAndPermissions) {
  auto shell = start({}, {{"PARLETTE_EXTRA_VIEW", "parlette-foreign://localhost/foreign.html"},
                          {"PARLETTE_NO_OPEN", ""}});
  auto r = pageReport(*shell);
  ASSERT_TRUE(r.contains("hasBridge")) << "no report from the page";
  EXPECT_EQ(r["hasBridge"], true);
  EXPECT_EQ(r["unlistenIsFunction"], true);
  const std::string countError = "invalid args: `count` must be an integer from 0 to 4294967295";
  const std::map<std::string, json> expected{
      {"call_badgeNegative", {{"err", countError}}},
      {"call_badgeFraction", {{"err", countError}}},
      {"call_badgeTooLarge", {{"err", countError}}},
      {"call_badgeText", {{"err", countError}}},
      {"call_badgeValid", {{"ok", nullptr}}},
      {"call_secretSetMissing", {{"err", "invalid args: missing required argument `value`"}}},
      // No Secret Service in this session: the store falls back to memory for the run.
      {"call_secretSet", {{"ok", nullptr}}},
      {"call_secretGet", {{"ok", "token"}}},
      {"call_notifyWrongType", {{"err", "invalid args: `title` must be a string"}}},
      // No notification server in this session: the toast fails and says so.
      {"call_notifyValid", {{"ok", false}}},
      {"call_openExternal", {{"ok", nullptr}}},
      {"call_updateApply", {{"err", "update: none pending"}}},
      {"call_unknown", {{"err", "unknown command: window_close"}}},
      {"call_argsNotObject", {{"err", "bridge: arguments must be an object"}}},
      {"readyAgain", {{"ok", {{"pendingLinks", 0}}}}},
      {"crashAgain", {{"ok", json::array()}}},
      // Without the runtime's token, from the top frame or an iframe of the app page: refused.
      {"rawTop", {{"ok", {{"ok", false}, {"error", "not_allowed"}}}}},
      {"frameHasBridge", false},
      {"frameRaw", {{"ok", {{"ok", false}, {"error", "not_allowed"}}}}},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(r[key], value) << key;

  // The app scheme: the policy on every answer, the entry document for client routes, 404.
  const std::string csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ";
  for (const char* key : {"fetchRoot", "fetchRoute", "fetchMissing"}) {
    ASSERT_TRUE(r[key].contains("csp")) << key << " " << r[key].dump();
    EXPECT_TRUE(r[key]["csp"].get<std::string>().starts_with(csp)) << key;
  }
  EXPECT_EQ(r["fetchRoot"]["status"], 200);
  EXPECT_EQ(r["fetchRoute"]["status"], 200);
  EXPECT_EQ(r["fetchRoute"]["harness"], true);
  EXPECT_EQ(r["fetchMissing"]["status"], 404);
  EXPECT_EQ(r["fetchMissing"]["harness"], false);

  // A page of another origin in a second window sees no bridge and is refused.
  const auto foreign = shell->waitFor([](const std::string& l) {
    return l.starts_with("[parlette] page title (extra): foreign:");
  });
  ASSERT_TRUE(foreign);
  const json f = json::parse(foreign->substr(foreign->find("foreign:") + 8));
  EXPECT_EQ(f, (json{{"hasBridge", false}, {"raw", {{"ok", false}, {"error", "not_allowed"}}}}));
}

TEST_F(Links, HeldUntilReadyInOrderWithLimit) {
  const std::string invite = "parlette://invite/TOKENtoken123456789";
  const std::string proof(40, 'Q');
  const std::string login = "parlette://login/ABCD/" + proof;
  std::vector<std::string> args{"--unrelated-flag", invite, login};
  std::vector<std::string> newest;
  for (int i = 1; i <= 7; ++i) newest.push_back("parlette://c/w1/c" + std::to_string(i));
  args.insert(args.end(), newest.begin(), newest.end());
  args.emplace_back("parlette://invite/");
  // The tenth valid link: the two oldest (invite and login) are dropped from the hold.
  args.emplace_back("PARLETTE://c/w1/c9/m1");
  newest.emplace_back("parlette://c/w1/c9/m1");
  auto shell = start(args);
  auto r = pageReport(*shell);

  EXPECT_EQ(r["ready"], (json{{"ok", {{"pendingLinks", 8}}}}));
  EXPECT_EQ(r["linksAtReady"], json(newest));

  const auto lines = shell->lines();
  const auto at = [&](const std::string& l) { return std::ranges::find(lines, l) - lines.begin(); };
  const auto ready = std::ranges::find_if(lines, [](const std::string& l) {
    return std::regex_match(l, std::regex(R"(\[parlette\] ready ms=\d+ held_links=8)"));
  });
  ASSERT_NE(ready, lines.end());
  EXPECT_LT(at("[parlette] deeplink held until the page is ready parlette://invite/<redacted>"),
            ready - lines.begin());
  EXPECT_LT(at("[parlette] deeplink held until the page is ready parlette://login/ABCD/<redacted>"),
            ready - lines.begin());
  EXPECT_EQ(shell->count("[parlette] ignored a malformed deep link (BadShape, 18 bytes)"), 1u);
  // Delivered after ready, in arrival order.
  auto prev = ready - lines.begin();
  for (const std::string& link : newest) {
    const auto pos = at("[parlette] deeplink delivered " + link);
    EXPECT_GT(pos, prev) << link;
    prev = pos;
  }
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("TOKENtoken"), std::string::npos) << l;
    EXPECT_EQ(l.find(proof), std::string::npos) << l;
  }
}

TEST_F(Links, SecondLaunchDeliversOnceAndRevealsHiddenWindow) {
  auto shell = start();
  ASSERT_FALSE(pageReport(*shell).empty());
  ASSERT_TRUE(waitForMapState("IsViewable"));

  // The close button's request (SIGUSR2 stands in for a window manager): hidden, still running.
  kill(shell->pid(), SIGUSR2);
  EXPECT_TRUE(waitForMapState("IsUnMapped"));
  EXPECT_FALSE(shell->exited());

  const std::string link = "parlette://c/w1/c42/m7";
  ChildProcess second(PARLETTE_BIN, {link, link}, env);
  const auto status = second.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  for (const std::string& l : second.lines()) {
    EXPECT_FALSE(l.starts_with("[parlette] starting")) << "the second copy built a shell: " << l;
  }
  EXPECT_TRUE(shell->waitForLine("[parlette] page title (main): links:[\"" + link + "\"]"));
  EXPECT_TRUE(shell->waitForLine("[parlette] deeplink ignored (duplicate) " + link));
  EXPECT_EQ(shell->count("[parlette] deeplink delivered " + link), 1u);
  EXPECT_TRUE(waitForMapState("IsViewable"));
  EXPECT_FALSE(shell->exited());
}

TEST_F(Crash, UncleanExitAfterKill) {
  const fs::path crash = root / "crash";
  {
    auto shell = start({}, {{"PARLETTE_CRASH_DIR", crash.string()}});
    ASSERT_FALSE(pageReport(*shell).empty());
    EXPECT_TRUE(fs::exists(crash / "running.marker"));
    shell->kill9();
  }
  EXPECT_TRUE(fs::exists(crash / "running.marker"));
  auto shell = start({}, {{"PARLETTE_CRASH_DIR", crash.string()}});
  auto r = pageReport(*shell);
  EXPECT_EQ(shell->count("[parlette] previous run ended without a clean shutdown: recorded for the "
                         "next report"),
            1u);
  ASSERT_TRUE(r["crash"].contains("ok"));
  const json reports = r["crash"]["ok"];
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["name"], "UncleanExit");
  EXPECT_EQ(reports[0]["atMs"], "number");
  EXPECT_EQ(reports[0]["message"],
            "the previous run of " + version() + " ended without a clean shutdown");
  EXPECT_TRUE(reports[0]["stack"].get<std::string>().starts_with(
      "native unclean exit " + version() + " (linux)\nran about "));
  EXPECT_EQ(r["crashAgain"], (json{{"ok", json::array()}}));
  EXPECT_EQ(shell->count("[parlette] native panic reports handed to the page: 1"), 1u);
}

TEST_F(Crash, SwitchLeavesSpoolRecord) {
  const fs::path crash = root / "crash";
  {
    auto shell = start({}, {{"PARLETTE_CRASH_DIR", crash.string()}, {"PARLETTE_DEBUG_CRASH", "1"}});
    const auto status = shell->waitExit();
    ASSERT_TRUE(status);
    EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  EXPECT_NE(readFile(crash / "panic.spool").find("debug crash requested"), std::string::npos);
  auto shell = start({}, {{"PARLETTE_CRASH_DIR", crash.string()}});
  auto r = pageReport(*shell);
  EXPECT_EQ(shell->count("[parlette] previous run left a marker and a panic report: the panic "
                         "explains it"),
            1u);
  ASSERT_TRUE(r["crash"].contains("ok"));
  const json reports = r["crash"]["ok"];
  ASSERT_EQ(reports.size(), 1u) << reports.dump();
  EXPECT_EQ(reports[0]["name"], "NativePanic");
  EXPECT_NE(reports[0]["message"].get<std::string>().find(
                "debug crash requested by PARLETTE_DEBUG_CRASH"),
            std::string::npos);
  EXPECT_TRUE(reports[0]["stack"].get<std::string>().starts_with("native panic " + version() +
                                                                 " (linux) thread 'main' at "))
      << reports[0]["stack"];
  EXPECT_EQ(r["crashAgain"], (json{{"ok", json::array()}}));
}

using Secrets = Integration;
using Guard = Integration;

// Runs in a session with a real gnome-keyring (with_keyring.sh).
TEST_F(Secrets, KeptAcrossRestartsOnePerServer) {
  useScenario("secret");
  const std::string a = "http://127.0.0.1:9";
  const std::string b = "http://127.0.0.1:10";
  const auto runFor = [&](const std::string& server) {
    auto shell = start({}, {{"PARLETTE_SERVER", server}});
    auto r = pageReport(*shell);
    EXPECT_FALSE(r.contains("failed")) << r["failed"];
    EXPECT_EQ(r["downEvents"], 0);
    for (const std::string& l : shell->lines()) {
      EXPECT_EQ(l.find("token for"), std::string::npos) << "the secret reached the log: " << l;
      EXPECT_FALSE(l.starts_with("[parlette] keychain unavailable")) << l;
    }
    const auto status = shell->terminate();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    return r;
  };
  // First run for a: nothing stored yet, the token is stored.
  auto r = runFor(a);
  EXPECT_EQ(r["before"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["set"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["after"], (json{{"ok", "<token>"}}));
  // Another server has its own entry.
  r = runFor(b);
  EXPECT_EQ(r["before"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["after"], (json{{"ok", "<token>"}}));
  // A restart for a reads a's token back; deleting it (twice) leaves nothing.
  r = runFor(a);
  EXPECT_EQ(r["before"], (json{{"ok", "<token>"}}));
  EXPECT_EQ(r["deleted"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["deletedAgain"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["after"], (json{{"ok", nullptr}}));
  // b's entry is untouched by a's deletion.
  r = runFor(b);
  EXPECT_EQ(r["before"], (json{{"ok", "<token>"}}));
}

// Without any Secret Service on the bus the store is down: the page still gets its secret for
// this run, and hears about it once.
TEST_F(Secrets, NoSecretServiceFallsBackToMemory) {
  useScenario("secret");
  auto shell = start();
  auto r = pageReport(*shell);
  EXPECT_EQ(r["before"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["set"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["after"], (json{{"ok", "<token>"}}));
  EXPECT_EQ(r["downEvents"], 1);
  EXPECT_EQ(shell->count("[parlette] keychain unavailable: session kept in memory for this run"),
            1u);
}

TEST_F(Guard, LinksAndNewWindowsStayOut) {
  useScenario("guard");
  auto shell = start({}, {{"PARLETTE_NO_OPEN", ""}});
  auto r = pageReport(*shell);
  EXPECT_FALSE(r.contains("failed")) << r["failed"];
  EXPECT_EQ(r["stayed"], true);
  EXPECT_EQ(r["windowOpen"], true);
  EXPECT_EQ(r["openHttps"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["openHttp"], (json{{"err", "not_allowed"}}));
  // The https and http link clicks; the http link and command are refused.
  EXPECT_EQ(shell->count("[parlette] navigation blocked"), 2u);
  EXPECT_EQ(shell->count("[parlette] external link refused"), 2u);
  EXPECT_GE(shell->count("[parlette] new window blocked"), 1u);
  // The https link, the command and each new-window request that reached the guard.
  EXPECT_EQ(shell->count("[parlette] external link allowed (PARLETTE_NO_OPEN: not opened)"),
            2u + shell->count("[parlette] new window blocked"));
  if (HasFailure()) {
    for (const std::string& l : shell->lines()) std::cerr << l << "\n";
  }
}

}  // namespace
