/*
 * Runs the `parlette` binary at PARLETTE_BIN as a child process and pipes its standard error into
 * a background thread that splits the bytes into lines. The reader appends each complete line to
 * lines_ under mutex_ and wakes changed_. waitFor blocks on that condition until a line matches,
 * the stream closes or kWait passes. report() waits for the "r:done" title and then parses every
 * "r:{key}:{json}" title line into a map. Exit status is polled without blocking and cached, and
 * the destructor kills a child that is still running, reaps it and joins the reader.
 */
#pragma once
// One run of the real `parlette` for the integration tests: started with the given arguments and
// environment (the caller's own PARLETTE_* variables left out), its standard error, the shell's
// log, read line by line. The test target defines PARLETTE_BIN, the path of the binary.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace parlette::test {

// Generous: the machine may be busy; nothing here measures time.
inline constexpr std::chrono::seconds kWait{120};
// The shell's log prefix for a title change of the main page; report() and the tests build whole
// expected lines by appending to it.
inline constexpr std::string_view kTitle = "[parlette] page title (main): ";

// Reads the file as raw bytes; a missing or unreadable file gives an empty string, because the
// failed stream yields no characters.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShellProcess {
 public:
  ShellProcess(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env) {
    std::vector<std::string> envStrings;
    // Copies the caller's environment, but leaves out PARLETTE_* keys and every key that `env`
    // sets, so each key reaches the child once. An entry without '=' makes find return npos, and
    // the whole entry is then the key.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key.starts_with("PARLETTE_") || env.contains(key)) continue;
      envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(std::string(k).append("=").append(v));
    // envp and argv point into the buffers of envStrings and argStrings, so those vectors must not
    // change until posix_spawn returns; exec needs the trailing null.
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv[0] is the binary's path, followed by the caller's arguments.
    std::vector<std::string> argStrings{PARLETTE_BIN};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStrings.size() + 1);
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on standard error
    // survives exec, since dup2 clears that flag on the new descriptor.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (posix_spawn(&pid_, PARLETTE_BIN, &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so the reader gets end of file once the child's standard
    // error closes; while the parent holds it, read would block forever.
    close(fds[1]);
    // The thread captures `this`, so the object must stay where it is; copying is deleted below.
    reader_ = std::thread([this, fd = fds[0]] { readLines(fd); });
  }

  // Kills the child before the join, because the reader returns only at end of file, and that
  // needs the child's standard error to be closed.
  ~ShellProcess() {
    if (!exited()) {
      kill(pid_, SIGKILL);
      waitExit();
    }
    if (reader_.joinable()) reader_.join();
  }

  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first line at or after `from` that matches; nullopt after the wait.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     size_t from = 0) {
    // The predicate runs under mutex_ after each notification and stops at the first match at
    // index `from` or later. It also stops once closed_ is set, so a dead process does not hold
    // the caller for the full kWait. Example: with lines ["a","b"], from=1 and a match for "a", it
    // keeps waiting.
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, kWait, [&] {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return closed_;
    });
    if (!found) {
      for (size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) found = lines_[i];
      }
    }
    return found;
  }
  std::optional<std::string> waitForLine(const std::string& exact) {
    return waitFor([&](const std::string& l) { return l == exact; });
  }

  // The page's report: "r:{key}:{json}" titles up to "r:done".
  std::map<std::string, nlohmann::ordered_json> report() {
    std::map<std::string, nlohmann::ordered_json> out;
    if (!waitForLine(std::string(kTitle) + "r:done")) return out;
    for (const std::string& l : lines()) {
      if (!l.starts_with(std::string(kTitle) + "r:")) continue;
      const std::string rest = l.substr(kTitle.size() + 2);
      const auto colon = rest.find(':');
      if (colon == std::string::npos) continue;
      out[rest.substr(0, colon)] =
          nlohmann::ordered_json::parse(rest.substr(colon + 1), nullptr, false);
    }
    return out;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Counts a copy taken under the lock, so the reader is not blocked while counting.
  size_t count(const std::string& exact) const {
    auto all = lines();
    return static_cast<size_t>(std::ranges::count(all, exact));
  }

  // Once waitpid has reaped the child, its status is cached, because the pid cannot be waited on
  // again. A return of 0 (still running) or -1 leaves status_ empty.
  bool exited() {
    if (status_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }
  // The wait status once the process ended; nullopt if it did not within the wait.
  std::optional<int> waitExit() {
    // Polls every 20 ms until the child is reaped or kWait has passed.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!exited() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_;
  }
  // SIGTERM gives the shell its own shutdown path; returns the status, or nullopt if the child is
  // still alive after kWait.
  std::optional<int> terminate() {
    kill(pid_, SIGTERM);
    return waitExit();
  }
  void kill9() {
    kill(pid_, SIGKILL);
    waitExit();
  }

 private:
  // Bytes collect in `pending` until a newline. Example: reading "ab\ncd" stores "ab" and keeps
  // "cd" until a later "\n" arrives. A final fragment without a newline is dropped at end of file.
  // A return of n <= 0 covers both end of file and a read error.
  void readLines(int fd) {
    std::string pending;
    char buf[4096];
    while (true) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    close(fd);
    // closed_ is set under the lock and announced, so every waitFor caller wakes and stops waiting
    // for lines that can no longer come.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  // The raw wait status from waitpid; it is set once, by exited().
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // lines_ only grows, and it is guarded by mutex_ together with closed_.
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace parlette::test
