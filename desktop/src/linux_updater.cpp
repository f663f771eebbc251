#include "linux_updater.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "services/linux/curl_http_client.hpp"
#include "services/linux/installer_launcher.hpp"
#include "shell/app_config.hpp"
#include "shell/log.hpp"

namespace parlette::shell {
namespace {

namespace fs = std::filesystem;
namespace backend = services::linux_backend;

// $XDG_CACHE_HOME (when absolute) or ~/.cache, then the application's folder.
fs::path stagingParent() {
  fs::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = fs::path(home) / ".cache";
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  return base / std::string(kAppId) / "updates";
}

// Starts the executable at `exe` once this process has ended: a forked waiter polls for the
// end of its parent and then becomes the new copy, which so finds no first instance to hand
// over to. The path is taken at start, before an installer can replace the file.
std::function<void()> relauncher() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return [program = exe.string()]() mutable {
    const pid_t parent = getpid();
    char* argv[] = {program.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
      // Only async-signal-safe calls from here on: the parent has other threads.
      setsid();
      const timespec pause{0, 50'000'000};
      while (getppid() == parent) nanosleep(&pause, nullptr);
      execv(argv[0], argv);
      _exit(127);
    }
    if (child < 0) shellLog(std::string("cannot restart: ") + std::strerror(errno));
  };
}

}  // namespace

void addLinuxUpdater(ShellServices& services, services::UpdateSettings settings,
                     std::function<void(services::UpdateService&)> tune) {
  services.makeUpdater = [settings = std::move(settings),
                          tune = std::move(tune)](services::UpdateService::Hooks hooks) {
    auto http =
        std::make_shared<backend::CurlHttpClient>("parlette-desktop/" + settings.currentVersion);
    auto launcher = std::make_shared<backend::ProcessInstallerLauncher>(stagingParent());
    auto service = std::make_unique<services::UpdateService>(std::move(http), std::move(launcher),
                                                             settings, std::move(hooks));
    if (tune) tune(*service);
    return service;
  };
  services.relaunch = relauncher();
}

}  // namespace parlette::shell
