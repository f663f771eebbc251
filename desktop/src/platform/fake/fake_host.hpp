#pragma once
// A Host for shell-logic tests: records what the shell asked for and lets a test play the
// operating system and the page.
#include <deque>
#include <map>
#include <set>

#include "platform/platform.hpp"

namespace parlette::platform {

class FakeHost final : public Host {
 public:
  // --- what the test sets up ---
  std::vector<std::string> launch;
  std::optional<std::filesystem::path> dataDir;
  bool failWindow = false;

  // --- what the shell did ---
  HostCallbacks callbacks;
  std::vector<std::string> calls;  // "show main", "hide main", "register-scheme parlette", ...
  std::vector<WindowConfig> windows;
  std::vector<std::string> scripts;  // evaluated in "main"
  std::map<std::string, std::function<SchemeResponse(const std::string&)>, std::less<>> schemes;
  std::deque<std::function<void()>> uiQueue;
  std::deque<std::function<void()>> asyncQueue;
  int exitRequested = -1;

  // Runs setup like the first instance would; answers setup's verdict.
  int run(std::string_view appId, std::vector<std::string> args, HostCallbacks cb) override;
  // Runs queued async work, then queued UI work, until both are empty.
  void drain();

  // A page message as the given window's view would pass it on; answers the reply text.
  std::string send(const std::string& label, const std::string& url, const std::string& message);

  std::vector<std::string> launchArgs() const override { return launch; }
  std::optional<std::filesystem::path> appDataDir(std::string_view appId,
                                                  std::string& error) const override;
  bool registerUrlScheme(std::string_view scheme, std::string_view appId,
                         std::string_view productName) override;
  void registerScheme(std::string_view scheme,
                      std::function<SchemeResponse(const std::string&)> serve) override;
  bool createWindow(const WindowConfig& config, const GuardHooks& guard) override;
  bool hasWindow(std::string_view label) const override;
  void showWindow(std::string_view label) override;
  void unminimizeWindow(std::string_view label) override;
  void focusWindow(std::string_view label) override;
  void hideWindow(std::string_view label) override;
  void evaluateScript(std::string_view label, std::string script) override;
  void postToUi(std::function<void()> fn) override { uiQueue.push_back(std::move(fn)); }
  void runAsync(std::function<void()> fn) override { asyncQueue.push_back(std::move(fn)); }
  void requestExit(int code) override { exitRequested = code; }
  std::string_view osName() const override { return "linux"; }

 private:
  std::set<std::string, std::less<>> windowLabels_;
};

}  // namespace parlette::platform
