// Notifications, the unread badge and the tray of the real `parlette`, as the desktop sees them:
// parlette-bus-recorder stands in for the notification server and the tray host on the test's
// own session bus (ctest runs each test in xvfb-run and dbus-run-session). The page
// (pages/notify/) runs the bridge calls the test writes into its plan and reports through its
// title; the shell logs titles in its test mode (PARLETTE_PAGE_DIR).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/shell_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using parlette::test::ChildProcess;
using parlette::test::kTitle;
using parlette::test::waitForMapState;

const std::string kAppUri = "application://app.parlette.desktop.desktop";

// parlette-bus-recorder: the desktop side of the session bus, as JSON lines.
class Recorder {
 public:
  Recorder()
      : child_(PARLETTE_BUS_RECORDER, {}, {},
               {.read = ChildProcess::Stream::Stdout, .input = true}) {
    ready_ = child_.waitForLine(R"({"event":"ready"})").has_value();
  }
  ~Recorder() {
    // Anything the recorder could not do is a finding of the test that used it.
    try {
      for (const json& e : events("error")) ADD_FAILURE() << "recorder: " << e.dump();
    } catch (...) {
      ADD_FAILURE() << "recorder: its lines could not be read";
    }
  }
  bool ready() const { return ready_; }

  std::vector<json> events(const std::string& kind) const {
    std::vector<json> out;
    for (const std::string& l : child_.lines()) {
      json j = json::parse(l, nullptr, false);
      if (j.is_object() && j.value("event", "") == kind) out.push_back(std::move(j));
    }
    return out;
  }
  // The event of that kind with index `n` (0 = the first), once it came.
  std::optional<json> waitEvent(const std::string& kind, size_t n = 0) {
    std::optional<json> found;
    child_.waitUntil([&](const std::vector<std::string>& lines) {
      size_t seen = 0;
      for (const std::string& l : lines) {
        json j = json::parse(l, nullptr, false);
        if (j.is_object() && j.value("event", "") == kind && seen++ == n) {
          found = std::move(j);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Runs one command and waits for its "done" line.
  bool command(const std::string& text) {
    const size_t from = child_.mark();
    if (!child_.write(text)) {
      ADD_FAILURE() << "recorder: cannot write " << text;
      return false;
    }
    const json done{{"event", "done"}, {"command", text}};
    return child_.waitFor([&](const std::string& l) { return l == done.dump(); }, from).has_value();
  }

 private:
  ChildProcess child_;
  bool ready_ = false;
};

// A bridge call of the page's plan: {key, command, args}; or a gate the page waits at.
json call(const std::string& key, const std::string& command, json args = json::object()) {
  return {{"key", key}, {"command", command}, {"args", std::move(args)}};
}
json gate(const std::string& name) { return {{"gate", name}}; }

json notifyArgs(const std::string& title, const std::string& body, json link = nullptr) {
  return {{"title", title}, {"body", body}, {"link", std::move(link)}, {"tag", nullptr}};
}

class NotifyShell : public testing::Test {
 protected:
  void SetUp() override {
    root = parlette::test::freshTestRoot("parlette-notify");
    parlette::test::copyTestPage(PARLETTE_TEST_PAGES, "notify", root / "page");
    env = parlette::test::homeEnv(root, {{"PARLETTE_PAGE_DIR", (root / "page").string()},
                                         {"PARLETTE_CRASH_DIR", (root / "crash").string()},
                                         {"PARLETTE_SERVER", "http://127.0.0.1:9"},
                                         {"LANGUAGE", "en_US"}});
  }
  void TearDown() override {
    if (HasFailure() && shell) std::cerr << shell->log();
    shell.reset();
    fs::remove_all(root);
  }

  // Starts the shell on a page that runs `plan`.
  void start(const json& plan, const std::map<std::string, std::string>& extra = {}) {
    parlette::test::writePlan(root / "page", plan);
    shell = std::make_unique<ChildProcess>(PARLETTE_BIN, std::vector<std::string>{},
                                           parlette::test::overlay(env, extra));
  }

  // The page's answer to the call of that key.
  json result(const std::string& key) {
    const std::string prefix = kTitle + "r:" + key + ":";
    const auto line = shell->waitFor([&](const std::string& l) {
      return l.starts_with(prefix) || l.starts_with(kTitle + "r:failed:");
    });
    if (!line) return "no report";
    if (!line->starts_with(prefix)) return *line;
    return json::parse(line->substr(prefix.size()), nullptr, false);
  }
  void openGate(const std::string& name) const { parlette::test::openGate(root / "page", name); }

  fs::path root;
  std::map<std::string, std::string> env;
  std::unique_ptr<ChildProcess> shell;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const json kTrue = {{"ok", true}};
const json kFalse = {{"ok", false}};
const json kNull = {{"ok", nullptr}};

using Notify = NotifyShell;
using Badge = NotifyShell;
using Tray = NotifyShell;

TEST_F(Notify, CleanedTextsReachTheBus) {
  Recorder bus;
  ASSERT_TRUE(bus.ready());
  struct Case {
    std::string key;
    json args;
    bool shown;
    std::string title, body;  // as the notification server gets them
    std::string log;          // the shell's line, empty when it writes none
  };
  const std::string longBody = repeat("\uAC00", 238) + " yy";  // 241 characters
  const std::vector<Case> cases{
      // Nothing visible in the body: nothing is shown, nothing logged.
      {"blank", notifyArgs("t", " \t\u0007\u200b\n  "), false, "", "", ""},
      {"cleaned",
       notifyArgs("  Ann\u202e  \n\t Lee\u200b ", "hello \r\n\u00a0 world", "PARLETTE://c/w1/c1"),
       true, "Ann Lee", "hello world",
       "title_chars=7 body_chars=11 link=parlette://c/w1/c1 shown=true"},
      {"noTitle", notifyArgs("", "x"), true, "Parlette", "x",
       "title_chars=8 body_chars=1 link=none shown=true"},
      {"longBody", notifyArgs("t", longBody), true, "t", repeat("\uAC00", 238) + "\u2026",
       "title_chars=1 body_chars=239 link=none shown=true"},
      {"fullBody", notifyArgs("t", std::string(240, 'z')), true, "t", std::string(240, 'z'),
       "title_chars=1 body_chars=240 link=none shown=true"},
      // An invitation link carries a secret: shown, but no link is kept or logged.
      {"invite", notifyArgs("t", "b", "parlette://invite/TOKENtoken123456789"), true, "t", "b",
       "title_chars=1 body_chars=1 link=none shown=true"},
  };
  json plan = json::array();
  for (const Case& c : cases) plan.push_back(call(c.key, "notify_show", c.args));
  start(plan);

  std::vector<std::pair<std::string, std::string>> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(result(c.key), c.shown ? kTrue : kFalse) << c.key;
    if (c.shown) expected.emplace_back(c.title, c.body);
    if (!c.log.empty()) {
      EXPECT_EQ(shell->count("[parlette] notification requested " + c.log), 1u) << c.key;
    }
  }
  // The shell waits for each Notify reply before it answers, so the bus has them all by now.
  std::vector<std::pair<std::string, std::string>> seen;
  int id = 0;
  for (const json& n : bus.events("notify")) {
    EXPECT_EQ(n["app"], "Parlette");
    EXPECT_EQ(n["id"], ++id);
    seen.emplace_back(n["title"], n["body"]);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(shell->countPrefix("[parlette] notification requested "), expected.size());
  for (const std::string& l : shell->lines()) EXPECT_EQ(l.find("TOKENtoken"), std::string::npos);
}

// The two switches, read at each call: no notification reaches the bus either way.
TEST_F(Notify, SwitchesKeepTheBusQuiet) {
  struct Case {
    std::string variable;
    json answer;
    std::string log;  // the shell's line, empty when it writes none
  };
  const std::vector<Case> cases{
      {"PARLETTE_NO_NOTIFY", kFalse, ""},
      {"PARLETTE_NOTIFY_PRETEND", kTrue,
       "[parlette] notification requested title_chars=1 body_chars=1 link=parlette://c/w1/c1 "
       "shown=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    auto bus = std::make_unique<Recorder>();
    ASSERT_TRUE(bus->ready());
    // The badge after the notification marks the point by which a Notify call would have come.
    start(json::array({call("notify", "notify_show", notifyArgs("t", "b", "parlette://c/w1/c1")),
                       call("badge", "badge_set", {{"count", 1}})}),
          {{c.variable, ""}});
    EXPECT_EQ(result("notify"), c.answer);
    EXPECT_EQ(result("badge"), kNull);
    ASSERT_TRUE(bus->waitEvent("badge"));
    EXPECT_TRUE(bus->events("notify").empty());
    EXPECT_EQ(shell->countPrefix("[parlette] notification requested "), c.log.empty() ? 0u : 1u);
    if (!c.log.empty()) {
      EXPECT_EQ(shell->count(c.log), 1u);
    }
    // The recorder goes first, so that the shell never leaves one of its calls unanswered.
    bus.reset();
    shell.reset();
  }
}

TEST_F(Badge, CountAndTooltipFollowEachCall) {
  Recorder bus;
  ASSERT_TRUE(bus.ready());
  struct Case {
    std::uint32_t count;
    std::string tooltip;
  };
  const std::vector<Case> cases{
      {5, "Parlette \u2014 5 unread"}, {250, "Parlette \u2014 99+ unread"}, {0, "Parlette"}};
  // The page waits before each call until the test has seen the previous one on the bus.
  json plan = json::array();
  for (const Case& c : cases) {
    const std::string key = "badge" + std::to_string(c.count);
    plan.push_back(gate(key));
    plan.push_back(call(key, "badge_set", {{"count", c.count}}));
  }
  start(plan);
  ASSERT_TRUE(bus.waitEvent("tray"));
  size_t tooltips = bus.events("tray").size();
  size_t badges = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const std::string key = "badge" + std::to_string(c.count);
    openGate(key);
    EXPECT_EQ(result(key), kNull);
    const auto badge = bus.waitEvent("badge", badges++);
    ASSERT_TRUE(badge);
    EXPECT_EQ(
        *badge,
        (json{
            {"event", "badge"}, {"app", kAppUri}, {"count", c.count}, {"visible", c.count != 0}}));
    const auto tray = bus.waitEvent("tray", tooltips++);
    ASSERT_TRUE(tray);
    EXPECT_EQ((*tray)["tooltip"], c.tooltip);
  }
}

// The tray registers with its texts in the user's language; badge_set asks for it again.
TEST_F(Tray, RegistersWithTextsPerLanguage) {
  struct Case {
    std::string language;
    std::vector<std::string> labels;
    std::string tooltip3;
  };
  const std::vector<Case> cases{
      {"en_US", {"Open Parlette", "Quit"}, "Parlette \u2014 3 unread"},
      {"ko", {"Parlette \uC5F4\uAE30", "\uC885\uB8CC"}, "Parlette \u2014 \uC548 \uC77D\uC74C 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    auto bus = std::make_unique<Recorder>();
    ASSERT_TRUE(bus->ready());
    start(json::array({gate("badge"), call("badge", "badge_set", {{"count", 3}})}),
          {{"LANGUAGE", c.language}});
    const auto tray = bus->waitEvent("tray");
    ASSERT_TRUE(tray);
    EXPECT_TRUE((*tray)["service"].get<std::string>().starts_with("org.kde.StatusNotifierItem-"));
    EXPECT_EQ((*tray)["tooltip"], "Parlette");
    const auto menu = bus->waitEvent("menu");
    ASSERT_TRUE(menu);
    EXPECT_EQ((*menu)["labels"], json(c.labels));
    openGate("badge");
    EXPECT_EQ(result("badge"), kNull);
    const auto changed = bus->waitEvent("tray", 1);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)["tooltip"], c.tooltip3);
    bus.reset();
    shell.reset();
    fs::remove(root / "page" / "badge.txt");
  }
}

// Returning to a hidden window through the tray opens the last notification's conversation
// once; a later return does not open it again.
TEST_F(Tray, RevealAfterNotificationOpensItsLinkOnce) {
  Recorder bus;
  ASSERT_TRUE(bus.ready());
  const std::string link = "parlette://c/w1/c42/m7";
  start(json::array({call("ready", "shell_ready"), gate("notify"),
                     call("notify", "notify_show", notifyArgs("Ann", "hello", link))}));
  EXPECT_EQ(result("ready"), (json{{"ok", {{"pendingLinks", 0}}}}));
  ASSERT_TRUE(bus.waitEvent("tray"));
  ASSERT_TRUE(waitForMapState("IsViewable"));

  // The close button's request (SIGUSR2 stands in for a window manager): hidden, still running.
  kill(shell->pid(), SIGUSR2);
  ASSERT_TRUE(waitForMapState("IsUnMapped"));
  openGate("notify");
  EXPECT_EQ(result("notify"), kTrue);
  ASSERT_TRUE(bus.waitEvent("notify"));

  const std::string delivered = "[parlette] deeplink delivered " + link;
  const std::string pageGot = kTitle + "links:[\"" + link + "\"]";
  ASSERT_TRUE(bus.command("activate"));
  EXPECT_TRUE(waitForMapState("IsViewable"));
  EXPECT_TRUE(shell->waitForLine(pageGot));

  // Hidden and brought back again, through the menu: the link was used up.
  kill(shell->pid(), SIGUSR2);
  ASSERT_TRUE(waitForMapState("IsUnMapped"));
  ASSERT_TRUE(bus.command("menu Open Parlette"));
  EXPECT_TRUE(waitForMapState("IsViewable"));
  std::this_thread::sleep_for(2s);  // room for a second delivery, which must not come
  EXPECT_EQ(shell->count(delivered), 1u);
  EXPECT_EQ(shell->countPrefix(kTitle + "links:"), 1u);
  EXPECT_FALSE(shell->exited());
}

// "Quit" in the tray menu ends the shell cleanly: exit code 0, and the next start finds no
// unclean exit to report.
TEST_F(Tray, QuitEndsCleanly) {
  {
    Recorder bus;
    ASSERT_TRUE(bus.ready());
    start(json::array({call("crash", "crash_take")}));
    EXPECT_EQ(result("crash"), (json{{"ok", json::array()}}));
    ASSERT_TRUE(bus.waitEvent("menu"));
    EXPECT_TRUE(fs::exists(root / "crash" / "running.marker"));
    ASSERT_TRUE(bus.command("menu Quit"));
    const auto status = shell->waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(fs::exists(root / "crash" / "running.marker"));
  }
  start(json::array({call("crash", "crash_take")}));
  EXPECT_EQ(result("crash"), (json{{"ok", json::array()}}));
  EXPECT_EQ(shell->countPrefix("[parlette] previous run"), 0u);
}

}  // namespace
