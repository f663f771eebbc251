/*
 * Writes downloaded installer bytes into a fresh, uniquely named folder under the parent, then
 * spawns the stored file as a separate program. stage must run first, because its returned path is
 * what start expects. Errors come back as a Failure naming the step and carrying the system
 * message.
 */
#include "services/linux/installer_launcher.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace parlette::services::linux_backend {
namespace {

Failure errnoFailure(const char* what, int err) {
  return Failure{std::string(what) + ": " + std::strerror(err)};
}

}  // namespace

ProcessInstallerLauncher::ProcessInstallerLauncher(std::filesystem::path parent)
    : parent_(std::move(parent)) {}

Result<std::filesystem::path, Failure> ProcessInstallerLauncher::stage(const std::string& bytes,
                                                                       std::string_view fileName) {
  std::error_code ec;
  std::filesystem::create_directories(parent_, ec);
  // mkdtemp rewrites the six X's in place, which is why a mutable string is passed; the folder is
  // made with mode 0700.
  std::string templ = (parent_ / "parlette-update-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr)
    return errnoFailure("cannot create a staging folder", errno);
  const std::filesystem::path path = std::filesystem::path(templ) / std::string(fileName);
  // O_EXCL refuses a file that already exists; mode 0700 leaves it executable by the owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return errnoFailure("cannot store the installer", errno);
  std::size_t written = 0;
  // write may store fewer bytes than asked, so the loop resumes at the offset; EINTR retries the
  // same write.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      return errnoFailure("cannot store the installer", err);
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a late write failure, so its result is checked too.
  if (::close(fd) != 0) return errnoFailure("cannot store the installer", errno);
  return path;
}

Result<Unit, Failure> ProcessInstallerLauncher::start(const std::filesystem::path& installer) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session detaches the installer from this process's session and controlling terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = installer.string();
  std::vector<char*> argv = {program.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return errnoFailure("cannot start the installer", rc);
  // Reap it if it ends before this process does.
  try {
    // A detached thread blocks in waitpid so the finished child does not linger as a zombie; EINTR
    // repeats the wait.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // A zombie until this process ends: harmless.
  }
  return Unit{};
}

}  // namespace parlette::services::linux_backend
