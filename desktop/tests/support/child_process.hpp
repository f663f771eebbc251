#pragma once
// A program the integration tests run (the shell, the bus recorder): started with the given
// arguments and environment, one of its output streams read line by line, its standard input
// kept open for commands when asked; killed and reaped at the latest when the object goes.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlette::test {

// Generous: the machine may be busy; nothing here measures time.
inline constexpr std::chrono::seconds kWait{120};

class ChildProcess {
 public:
  enum class Stream { Stdout, Stderr };
  struct Options {
    Stream read = Stream::Stderr;  // the shell logs to standard error
    bool input = false;            // standard input stays open for write()
  };
  using Env = std::map<std::string, std::string>;
  using LineMatch = std::function<bool(const std::string&)>;

  // Runs `program` (a path) with `args` after it. The environment is this process's own without
  // its PARLETTE_* and LANGUAGE variables (a developer's settings must not leak into a test),
  // plus `env`. Throws std::runtime_error when the program cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const Env& env,
               Options options);
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const Env& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // One line to standard input (Options::input); false when it could not be written whole.
  bool write(const std::string& line);
  void closeInput();

  // The number of lines read so far: a mark for waiting only for what comes after it.
  std::size_t mark() const;
  // The first line at or after index `from` that matches, or its index; nullopt once the wait or
  // the stream ended without one.
  std::optional<std::string> waitFor(const LineMatch& match, std::size_t from = 0);
  std::optional<std::size_t> waitForIndex(const LineMatch& match, std::size_t from = 0);
  std::optional<std::string> waitForLine(const std::string& exact, std::size_t from = 0);
  // Waits until `pred` holds for all lines so far, or the wait or the stream ends.
  void waitUntil(const std::function<bool(const std::vector<std::string>&)>& pred);

  std::vector<std::string> lines() const;
  std::size_t count(const std::string& exact) const;
  std::size_t countPrefix(const std::string& prefix) const;
  // All lines so far, each ended by "\n": for a failure message.
  std::string log() const;

  bool exited();
  // The wait status once the process ended; nullopt if it did not within the wait.
  std::optional<int> waitExit();
  // SIGTERM, then waitExit().
  std::optional<int> terminate();
  // SIGKILL, then waitExit().
  void kill9();

 private:
  void readLines(int fd);

  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool closed_ = false;
};

}  // namespace parlette::test
