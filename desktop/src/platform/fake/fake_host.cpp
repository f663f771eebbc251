/*
 * Implements the test Host. run stores the callbacks and calls setup synchronously. send pushes a
 * page message through the stored bridge callback, then drains queued work so an asynchronous
 * answer is in place before it returns. The window and scheme methods append a text record to
 * `calls`, and some keep configs or handlers, for a test to inspect. Queued work waits in two
 * deques until drain, which takes asyncQueue ahead of uiQueue and also runs work queued while
 * draining.
 */
#include "platform/fake/fake_host.hpp"

#include <utility>

namespace parlette::platform {

int FakeHost::run(std::string_view, std::vector<std::string> args, HostCallbacks cb) {
  callbacks = std::move(cb);
  // Launch arguments set by the test win: the arguments after the program name are copied only
  // into an empty `launch`. For example, {"parlette","x"} gives {"x"}.
  if (args.size() > 1 && launch.empty()) launch.assign(args.begin() + 1, args.end());
  // A missing setup callback counts as a failed build, the same as a setup that answers false.
  if (!callbacks.setup || !callbacks.setup()) return kHostBuildFailed;
  return 0;
}

void FakeHost::drain() {
  while (!asyncQueue.empty() || !uiQueue.empty()) {
    // Async work goes first on each pass, so a UI task posted by async work runs only after all
    // queued async work.
    auto& queue = asyncQueue.empty() ? uiQueue : asyncQueue;
    auto fn = std::move(queue.front());
    queue.pop_front();
    fn();
  }
}

std::string FakeHost::send(const std::string& label, const std::string& url,
                           const std::string& message) {
  std::string reply;
  // Needs run to have stored a bridgeMessage callback. The responder writes into `reply` by
  // reference.
  callbacks.bridgeMessage(BridgeCaller{label, url}, message,
                          [&reply](std::string text) { reply = std::move(text); });
  // Drained before returning, so a responder called from queued work still fills `reply`. If
  // nothing answers, the result is empty.
  drain();
  return reply;
}

std::optional<std::filesystem::path> FakeHost::appDataDir(std::string_view,
                                                          std::string& error) const {
  // A test that leaves dataDir unset gets nullopt and this error text.
  if (!dataDir) error = "no data folder in this test";
  return dataDir;
}

bool FakeHost::registerUrlScheme(std::string_view scheme, std::string_view, std::string_view) {
  calls.push_back("register-url-scheme " + std::string(scheme));
  return true;
}

void FakeHost::registerScheme(std::string_view scheme,
                              std::function<SchemeResponse(const std::string&)> serve) {
  calls.push_back("register-scheme " + std::string(scheme));
  // Registering a scheme again replaces its handler, while `calls` keeps both entries.
  schemes.insert_or_assign(std::string(scheme), std::move(serve));
}

bool FakeHost::createWindow(const WindowConfig& config, const GuardHooks&) {
  calls.push_back("create-window " + config.label);
  // The attempt is recorded, but no config or label is stored, so hasWindow stays false.
  if (failWindow) return false;
  windows.push_back(config);
  windowLabels_.insert(config.label);
  return true;
}

bool FakeHost::hasWindow(std::string_view label) const { return windowLabels_.contains(label); }
void FakeHost::showWindow(std::string_view label) { calls.push_back("show " + std::string(label)); }
void FakeHost::unminimizeWindow(std::string_view label) {
  calls.push_back("unminimize " + std::string(label));
}
void FakeHost::focusWindow(std::string_view label) {
  calls.push_back("focus " + std::string(label));
}
void FakeHost::hideWindow(std::string_view label) { calls.push_back("hide " + std::string(label)); }
void FakeHost::evaluateScript(std::string_view label, std::string script) {
  // Only scripts for "main" are kept; scripts for other labels are dropped.
  if (label == "main") scripts.push_back(std::move(script));
}

}  // namespace parlette::platform
