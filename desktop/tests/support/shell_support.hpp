#pragma once
// What the shell's integration tests share around a run of the shell: a fresh folder and
// environment per test, the test pages (pages/harness.js reports through the page title, which
// the shell logs in its test mode) and the main window's state as the X server sees it.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/child_process.hpp"

namespace parlette::test {

inline const std::string kTitle = "[parlette] page title (main): ";

std::string readFile(const std::filesystem::path& p);

// An empty folder for the running test, {temp}/{prefix}-{pid}-{Suite}{Name}, with "home" in it.
std::filesystem::path freshTestRoot(const std::string& prefix);
// `base` with the variables of `over` set to their values there.
ChildProcess::Env overlay(ChildProcess::Env base, const ChildProcess::Env& over);
// HOME and the XDG data, config and cache folders inside `root`, and `more`.
ChildProcess::Env homeEnv(const std::filesystem::path& root, const ChildProcess::Env& more = {});
// Puts pages/harness.js and the files of pages/{folder} into `to`, a page folder of its own.
void copyTestPage(const std::filesystem::path& pages, const std::string& folder,
                  const std::filesystem::path& to);
// Writes window.PLAN for the page in `page` (plan.js, loaded before the page's script).
void writePlan(const std::filesystem::path& page, const nlohmann::ordered_json& plan);
// Lets the page in `page` go on past its gate `name` (harness.js: gate(name)).
void openGate(const std::filesystem::path& page, const std::string& name);

// The text after "{kTitle}{prefix}" of the first such title.
std::optional<std::string> waitForTitle(ChildProcess& shell, const std::string& prefix);
// The page's report: its "r:{key}:{json}" titles up to "r:done"; empty without "r:done".
std::map<std::string, nlohmann::ordered_json> pageReport(ChildProcess& shell);

// "IsViewable", "IsUnMapped", ... of the window named Parlette; "no window" without one.
std::string mapState();
bool waitForMapState(const std::string& wanted);

}  // namespace parlette::test
