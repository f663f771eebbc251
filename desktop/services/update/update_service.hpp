#pragma once
// The update check (first 10 s after start, then every 6 h) and update_apply: download, verify
// the minisign signature and its signed version, hand over to the installer, restart.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "parlette/result.hpp"
#include "services/failure.hpp"
#include "services/update/manifest.hpp"
#include "services/update/update_types.hpp"

namespace parlette::services {

inline constexpr std::chrono::milliseconds kFirstUpdateCheckDelay{10'000};
inline constexpr std::chrono::milliseconds kUpdateCheckInterval{21'600'000};
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxInstallerBytes = std::size_t{512} << 20;

struct UpdateSettings {
  // "https://host/parlette/latest/{{target}}-{{arch}}.json"; empty: no update endpoint.
  std::string endpointTemplate;
  std::string publicKey;  // Base64 of the minisign public-key file
  std::string currentVersion;
  std::string target;  // operating-system name, e.g. "linux"
  std::string arch;    // processor architecture, e.g. "x86_64"
};

// The build's settings (the CMake cache values) for this platform.
UpdateSettings buildUpdateSettings(std::string_view currentVersion);

class UpdateService {
 public:
  struct Hooks {
    std::function<void(std::string_view)> log;
    std::function<void(const std::string& version)> emitUpdate;  // "shell://update"
    // "shell://update-error" with stage "check"
    std::function<void(const std::string& kind, const std::string& detail)> emitUpdateError;
    std::function<void()> markCleanShutdown;
    std::function<void()> clearCleanShutdown;
    std::function<void()> restart;  // end the run loop and start the installed application
  };
  UpdateService(std::shared_ptr<HttpClient> http, std::shared_ptr<InstallerLauncher> launcher,
                UpdateSettings settings, Hooks hooks);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // False when the build carries no endpoint or no public key: the task is then not started.
  bool configured() const;
  // One check: stores and announces a newer version, logs and maybe reports a failure.
  void checkOnce();
  // update_apply: "update: none pending" or "update: " + the failure; on success the installer
  // runs and restart() has been called (the command then never answers).
  Result<Unit, Failure> apply();

  // The update task on its own thread "update-task"; stopTask ends it (at shutdown and in tests).
  void startTask();
  void stopTask();

  std::optional<FoundUpdate> pending();

 private:
  friend class UpdateServiceTestSeam;
  Result<std::optional<FoundUpdate>, UpdateError> findUpdate();
  Result<Unit, UpdateError> install(const FoundUpdate& update, bool& markedClean);
  void runTask();

  std::shared_ptr<HttpClient> http_;
  std::shared_ptr<InstallerLauncher> launcher_;
  UpdateSettings settings_;
  Hooks hooks_;
  std::chrono::milliseconds firstDelay_ = kFirstUpdateCheckDelay;
  std::chrono::milliseconds interval_ = kUpdateCheckInterval;

  std::mutex pendingMutex_;
  std::optional<FoundUpdate> pending_;

  std::mutex taskMutex_;
  std::condition_variable taskWake_;
  bool stopping_ = false;
  std::thread task_;
};

// Tests only: shorter task timings.
class UpdateServiceTestSeam {
 public:
  static void setTimings(UpdateService& service, std::chrono::milliseconds firstDelay,
                         std::chrono::milliseconds interval) {
    service.firstDelay_ = firstDelay;
    service.interval_ = interval;
  }
};

}  // namespace parlette::services
