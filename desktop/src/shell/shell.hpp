#pragma once
// The Shell record, shared by every command, handler and task, and the application that wires it
// to a platform host: start-up order, setup step, deep link intake, events and shutdown.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parlette/crash_spool.hpp"
#include "parlette/deep_link.hpp"
#include "parlette/server_origin.hpp"
#include "platform/platform.hpp"
#include "services/external/open_external.hpp"
#include "services/notify/notifier.hpp"
#include "services/secret/secret_store.hpp"
#include "shell/link_intake.hpp"
#include "shell/shell_update.hpp"

namespace parlette::shell {

// A value behind its own mutex, held only to read, replace or update it.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Set once during setup, read afterwards from any thread.
template <class T>
class SetOnce {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

struct Shell {
  std::string account;
  ConfigResult endpoints = ConfigError::Missing;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::shared_ptr<services::SecretStore> secrets;
  Guarded<LinkIntake> linkIntake;
  services::NotifyLinkSlot notifyLink;
  services::UnreadCount unreadCount;
  // pendingUpdate is the UpdateService's own (ShellApp::updater_), behind its own mutex.
  SetOnce<std::filesystem::path> crashDir;
  SetOnce<std::filesystem::path> runMarkerPath;

  // Milliseconds since startedAt on the monotonic clock.
  std::uint64_t msSinceStart() const;
};

// Sets cleanShutdown and removes the run marker (when crash recording is on).
void markCleanShutdown(const Shell& shell);

// Switches read from the environment at start-up.
struct ShellOptions {
  // PARLETTE_PAGE_DIR: serve pages from this folder instead of the embedded client (tests).
  std::optional<std::filesystem::path> pageDir;
  // PARLETTE_EXTRA_VIEW (with PARLETTE_PAGE_DIR only): a second window "extra" on this URL.
  std::optional<std::string> extraViewUrl;
  // PARLETTE_DEBUG_CRASH: raise an uncaught exception right after setup.
  bool debugCrash = false;
  // PARLETTE_CONSOLE_LOG: the main window's console messages go to standard output.
  bool consoleLog = false;

  static ShellOptions fromEnvironment();
};

// What the tray is built from in setup step 7: its texts and what its clicks do.
struct TraySetup {
  std::string tooltip;
  std::string openText;
  std::string quitText;
  std::function<void()> activate;  // left click
  std::function<void()> open;      // menu item "open"
  std::function<void()> quit;      // menu item "quit"
};

// The operating system's facilities behind the services' interfaces, provided by the executable
// (linux_services.cpp builds the Linux ones). A missing one leaves its commands answering
// "...: unavailable".
struct ShellServices {
  // Notifications, badge and the tray icon, built on the UI thread in setup step 7: the backend
  // owns the tray. Null with the reason in `error` ends start-up.
  std::function<std::unique_ptr<services::NotifyBackend>(TraySetup tray, std::string& error)>
      makeNotifyBackend;
  std::function<bool()> uiPrefersKorean;
  std::shared_ptr<services::SecretBackend> secretBackend;
  std::shared_ptr<services::Opener> opener;
  // The user's Downloads folder, asked at each download; nullopt when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> downloadsFolder;
  // The updater over the platform's transport; none: update_apply answers "update: unavailable".
  UpdaterFactory makeUpdater;
  // Starts the installed application again once this process has ended (after an update).
  std::function<void()> relaunch;
};

class ShellApp {
 public:
  ShellApp(platform::Host& host, std::shared_ptr<Shell> shell, ShellOptions options,
           std::string bridgeToken, ShellServices services = {});
  ~ShellApp();
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  // The handlers installed into the host, in the start-up order.
  platform::HostCallbacks callbacks();

  bool setup();
  void secondInstance(const std::vector<std::string>& args);
  void intakeLinks(const std::vector<std::string>& texts);
  void deliverLink(const DeepLink& link);
  void revealMainWindow();
  void emit(std::string_view event, const std::string& payloadJson);
  // The notification-focus path: the remembered link of the last notification, if still fresh.
  void windowFocusGained(const std::string& label);
  bool windowCloseRequested(const std::string& label);
  void exiting();

  void bridgeCommand(const platform::BridgeCaller& caller, const std::string& command,
                     const std::string& argsJson, const platform::Responder& reply);

  Shell& shell() { return *shell_; }
  const std::string& bridgeToken() const { return bridgeToken_; }

 private:
  // Each answers the reply text for the page.
  std::string shellConfig() const;
  std::string shellReady();
  std::string crashTake() const;
  void secretCommand(std::string_view name, const std::string& argsJson,
                     const platform::Responder& reply);
  platform::GuardHooks mainWindowGuard();
  bool setupTray();
  void notifyCommand(std::string_view name, const std::string& argsJson,
                     const platform::Responder& reply);
  // Updates (shell_update.cpp).
  void buildUpdater();
  void startUpdateTask();
  void stopUpdateTask();
  void updateApply(const platform::Responder& reply);

  platform::Host& host_;
  std::shared_ptr<Shell> shell_;
  ShellOptions options_;
  std::string bridgeToken_;
  ShellServices services_;
  std::unique_ptr<RunMarkerHeartbeat> heartbeat_;
  std::unique_ptr<services::NotifyBackend> notifyBackend_;
  std::unique_ptr<services::Notifier> notifier_;
  std::shared_ptr<services::UpdateService> updater_;
  std::vector<platform::Responder> unansweredReplies_;  // update_apply calls that installed
};

// The shell's whole life: start-up, event loop, exit. Answers the process exit code.
int run(platform::Host& host, std::vector<std::string> args, ShellServices services = {});

}  // namespace parlette::shell
