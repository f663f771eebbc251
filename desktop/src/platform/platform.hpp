#pragma once
// What the shell asks of the operating system and its webview. The shell logic talks only to
// this interface; each backend (linux/ now, a Windows one later) lives in its own folder and
// provides makeHost(). Fakes for tests live in fake/.
//
// Threads: every callback in HostCallbacks is called on the UI thread. postToUi and runAsync may
// be called from any thread; all other Host operations only on the UI thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlette::platform {

// One answer to a request of the app scheme.
struct SchemeResponse {
  int status = 200;
  std::string mediaType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Who sent a bridge message, as far as the backend can tell.
struct BridgeCaller {
  std::string windowLabel;  // label of the window whose view received the message
  std::string pageUrl;      // the view's current top-level URL
};

// Hands the reply text back to the page-side runtime, exactly once; callable from any thread
// (the backend answers the page on the UI thread).
using Responder = std::function<void(std::string reply)>;

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // first page to load
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  // Page-side runtime injected at document start into the top frame of pages whose URL starts
  // with runtimeUrlPrefix; empty: none.
  std::string runtimeScript;
  std::string runtimeUrlPrefix;
  // Write the page's console messages to the process's standard output (a debugging switch).
  bool consoleToStdout = false;
};

// Decisions the navigation, new-window and download guard takes. Without allowNavigation every
// navigation is allowed; without decideDownload every download is refused; no new window is ever
// opened.
struct GuardHooks {
  std::function<bool(const std::string& url)> allowNavigation;     // top frame and sub frames
  std::function<void(const std::string& url)> newWindowRequested;  // the view never opens one
  // A navigation to this URL is a file the page may download: the view saves it (through
  // decideDownload) instead of showing it, and the page stays where it was. Asked before
  // allowNavigation; absent: no navigation is turned into a download.
  std::function<bool(const std::string& url)> isDownloadUrl;
  // Answers the full destination path, or nullopt to refuse the download.
  std::function<std::optional<std::filesystem::path>(const std::string& url,
                                                     const std::string& suggestedName)>
      decideDownload;
};

struct HostCallbacks {
  // Runs once in the first instance before the event loop; false is a setup failure (fatal).
  std::function<bool()> setup;
  // A later launch handed over its arguments (without the program name) and working folder.
  std::function<void(std::vector<std::string> args, std::string cwd)> secondInstance;
  // A message posted to the "parlette" message handler of a window's view: its text (or "" when
  // the page posted something other than a string) and how to answer it.
  std::function<void(const BridgeCaller& caller, const std::string& message, Responder reply)>
      bridgeMessage;
  std::function<void(const std::string& label)> windowFocusGained;
  // The user asked to close a window; answer true to let it close.
  std::function<bool(const std::string& label)> windowCloseRequested;
  std::function<void(const std::string& label, const std::string& title)> pageTitleChanged;
  // The run loop is ending in an orderly way (exit request, end of the loop, SIGTERM/SIGINT).
  std::function<void()> exiting;
};

// Host::run's answer when the host could not be built or the setup step failed.
inline constexpr int kHostBuildFailed = -1;

class Host {
 public:
  virtual ~Host() = default;

  // Single instance: the first instance calls setup and runs the event loop until the
  // application exits; a later one hands its arguments to the first and returns at once.
  // Answers the process exit code, or kHostBuildFailed. `appId` names the instance on the
  // session bus; `args` is the whole command line, program name first.
  virtual int run(std::string_view appId, std::vector<std::string> args,
                  HostCallbacks callbacks) = 0;

  // Arguments the first instance was launched with (without the program name).
  virtual std::vector<std::string> launchArgs() const = 0;

  // Per-user data folder of the application, or the reason there is none.
  virtual std::optional<std::filesystem::path> appDataDir(std::string_view appId,
                                                          std::string& error) const = 0;

  // Registers `scheme` for the current user so the OS starts this program for its links.
  virtual bool registerUrlScheme(std::string_view scheme, std::string_view appId,
                                 std::string_view productName) = 0;

  // Serves `scheme` (URLs "{scheme}://localhost/...") from `serve`, which gets the absolute
  // path ("/", "/assets/x.js") and runs on the UI thread; before any window is created.
  virtual void registerScheme(std::string_view scheme,
                              std::function<SchemeResponse(const std::string& path)> serve) = 0;

  virtual bool createWindow(const WindowConfig& config, const GuardHooks& guard) = 0;
  virtual bool hasWindow(std::string_view label) const = 0;
  // Each step is best effort; a failing step does not stop the next.
  virtual void showWindow(std::string_view label) = 0;
  virtual void unminimizeWindow(std::string_view label) = 0;
  virtual void focusWindow(std::string_view label) = 0;
  virtual void hideWindow(std::string_view label) = 0;

  // Evaluates `script` in the top frame of the window's page; fire and forget.
  virtual void evaluateScript(std::string_view label, std::string script) = 0;

  // Runs fn on the UI thread (from any thread).
  virtual void postToUi(std::function<void()> fn) = 0;
  // Runs fn on the asynchronous runtime's worker pool (from any thread).
  virtual void runAsync(std::function<void()> fn) = 0;

  // Asks the event loop to end; `exiting` follows.
  virtual void requestExit(int code) = 0;

  // The operating system's name reported to the page and in crash records.
  virtual std::string_view osName() const = 0;
};

// The backend built into this executable.
std::unique_ptr<Host> makeHost();

}  // namespace parlette::platform
