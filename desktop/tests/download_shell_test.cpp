// Downloads in the real `parlette` (ctest runs each test in xvfb-run and dbus-run-session, with
// temporary home and XDG folders): the page (pages/downloads/) clicks download links as the
// client's download buttons do, the files come from a small HTTP server on 127.0.0.1 that stands
// in for the chat server, and the test reads the Downloads folder named in the user's XDG
// user-dirs.dirs, the shell's log and the page's report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/local_http_server.hpp"
#include "support/shell_support.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using parlette::test::ChildProcess;
using parlette::test::kWait;
using parlette::test::LocalHttpServer;
using parlette::test::pageReport;
using parlette::test::readFile;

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
    root = parlette::test::freshTestRoot("parlette-dl");
    page = root / "page";
    downloads = root / "home" / "Fetched";
    fs::create_directories(root / "config");
    // The Downloads folder as the desktop names it (not the default "~/Downloads").
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    fs::create_directories(downloads);
    parlette::test::copyTestPage(PARLETTE_TEST_PAGES, "downloads", page);
    std::ofstream(page / "index.html")
        << "<!doctype html><meta charset=\"utf-8\"><title>downloads</title><body>\n"
           "<script src=\"/plan.js\"></script><script src=\"/harness.js\"></script>"
           "<script src=\"/downloads.js\"></script>\n";
    server.put(kFilePath, kBody,
               {{"Content-Type", "text/plain"},
                {"Content-Disposition", "attachment; filename=\"" + kSuggested + "\""}});
    env = parlette::test::homeEnv(root, {{"PARLETTE_PAGE_DIR", page.string()},
                                         {"PARLETTE_SERVER", server.origin()},
                                         {"PARLETTE_NO_OPEN", ""}});
  }
  void TearDown() override {
    if (HasFailure() && shell) std::cerr << shell->log();
    shell.reset();
    fs::remove_all(root);
  }

  void start(const json& plan, const std::map<std::string, std::string>& extra = {}) {
    parlette::test::writePlan(page, plan);
    shell = std::make_unique<ChildProcess>(PARLETTE_BIN, std::vector<std::string>{},
                                           parlette::test::overlay(env, extra));
  }
  // Lets the page go on past step n.
  void openGate(int n) const { parlette::test::openGate(page, "gate-" + std::to_string(n)); }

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

  LocalHttpServer server;
  fs::path root;
  fs::path page;
  fs::path downloads;
  std::map<std::string, std::string> env;
  std::unique_ptr<ChildProcess> shell;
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
  auto r = pageReport(*shell);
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
  auto r = pageReport(*shell);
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
  auto r = pageReport(*shell);
  EXPECT_FALSE(r.contains("failed")) << r["failed"];
  EXPECT_EQ(r["stayed"], true);
  std::map<std::string, std::string> now;
  for (const std::string& name : downloaded()) now[name] = readFile(downloads / name);
  EXPECT_EQ(now, taken);
}

}  // namespace
