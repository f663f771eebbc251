/*
 * Helpers around a run of the shell in tests. They set up a folder and environment per test, write
 * page inputs such as the plan and gate files, read the page's title lines back from a
 * ChildProcess, and poll the X window state through xwininfo.
 */
#include "support/shell_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace parlette::test {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Returns the whole file as bytes; a file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path freshTestRoot(const std::string& prefix) {
  // Only valid inside a running test, where current_test_info is set.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  fs::path root = fs::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" +
                                               info->test_suite_name() + info->name());
  // Removes whatever a run with the same pid and test name left behind.
  fs::remove_all(root);
  fs::create_directories(root / "home");
  return root;
}

ChildProcess::Env overlay(ChildProcess::Env base, const ChildProcess::Env& over) {
  // Keys in over win; every other key in base is kept.
  for (const auto& [k, v] : over) base[k] = v;
  return base;
}

ChildProcess::Env homeEnv(const fs::path& root, const ChildProcess::Env& more) {
  return overlay({{"HOME", (root / "home").string()},
                  {"XDG_DATA_HOME", (root / "data").string()},
                  {"XDG_CONFIG_HOME", (root / "config").string()},
                  {"XDG_CACHE_HOME", (root / "cache").string()}},
                 more);
}

void copyTestPage(const fs::path& pages, const std::string& folder, const fs::path& to) {
  fs::create_directories(to);
  // copy_file with default options fails on a file that already exists, so `to` must not hold
  // these names yet. The page folder is copied one level deep only.
  fs::copy_file(pages / "harness.js", to / "harness.js");
  for (const auto& entry : fs::directory_iterator(pages / folder)) {
    fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

void writePlan(const fs::path& page, const nlohmann::ordered_json& plan) {
  std::ofstream(page / "plan.js", std::ios::trunc)
      << "window.PLAN = " << plan.dump(-1, ' ', true) << ";\n";
}

void openGate(const fs::path& page, const std::string& name) {
  std::ofstream(page / (name + ".txt")) << "go";
}

std::optional<std::string> waitForTitle(ChildProcess& shell, const std::string& prefix) {
  const std::string head = kTitle + prefix;
  const auto line = shell.waitFor([&](const std::string& l) { return l.starts_with(head); });
  if (!line) return std::nullopt;
  return line->substr(head.size());
}

std::map<std::string, nlohmann::ordered_json> pageReport(ChildProcess& shell) {
  std::map<std::string, nlohmann::ordered_json> out;
  // Waits for r:done first, so every report line before it has been seen. Example: "r:count:3"
  // stores key "count" with value 3, while "r:done" has no second colon and is skipped. The key
  // ends at the first colon, so a key never holds one. Invalid JSON becomes a discarded value
  // instead of an exception, and a repeated key keeps its last value.
  if (!shell.waitForLine(kTitle + "r:done")) return out;
  for (const std::string& l : shell.lines()) {
    if (!l.starts_with(kTitle + "r:")) continue;
    const std::string rest = l.substr(kTitle.size() + 2);
    const auto colon = rest.find(':');
    if (colon == std::string::npos) continue;
    out[rest.substr(0, colon)] =
        nlohmann::ordered_json::parse(rest.substr(colon + 1), nullptr, false);
  }
  return out;
}

std::string mapState() {
  std::string out;
  if (FILE* p = popen("xwininfo -name Parlette 2>&1", "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  const auto at = out.find("Map State: ");
  // 11 is the length of "Map State: ", and the value runs to the end of that line. stderr is
  // captured too, so an xwininfo error lacks the marker and reads as "no window".
  return at == std::string::npos ? "no window" : out.substr(at + 11, out.find('\n', at) - at - 11);
}

bool waitForMapState(const std::string& wanted) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  // Polls every 100 ms until kWait has passed.
  while (std::chrono::steady_clock::now() < until) {
    if (mapState() == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace parlette::test
