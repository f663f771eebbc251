/*
 * Starts a program with a filtered environment and pipes either its standard output or its
 * standard error (Options::read) into a reader thread that splits it into lines. With
 * Options::input, a pipe stays open on standard input for write(). Waiters block on changed_ under
 * mutex_ until a line matches, the stream ends or kWait passes. mark() gives a start index, so a
 * wait sees only lines that come after some action. Exit status is polled without blocking and
 * cached. The destructor closes standard input, kills a live child and joins the reader.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace parlette::test {

namespace {

// Pointers into each string's buffer, followed by the null that exec needs; the strings must not
// change while these are in use.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Env& env, Options options) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // LANGUAGE is dropped as well as PARLETTE_*, so the caller's locale choice cannot change the
    // child's messages unless `env` sets it.
    if (key.starts_with("PARLETTE_") || key == "LANGUAGE" || env.contains(key)) continue;
    envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(std::string(k).append("=").append(v));
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> envp = pointers(envStrings);
  std::vector<char*> argv = pointers(argStrings);

  int out[2];
  int in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // If the input pipe fails, the output pipe is closed before the throw, because the destructor
  // never runs for a constructor that throws.
  if (options.input && pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1],
                                   options.read == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO);
  if (options.input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The actions are destroyed before rc is checked, so both paths free them.
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends and keeps only the read end of the output pipe and the
  // write end of the input pipe.
  close(out[1]);
  if (options.input) {
    close(in[0]);
    input_ = in[1];
  }
  // When the spawn fails, every descriptor opened so far is closed here; no reader thread exists
  // yet.
  if (rc != 0) {
    close(out[0]);
    closeInput();
    throw std::runtime_error("spawn " + program);
  }
  reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Env& env)
    : ChildProcess(program, args, env, Options{}) {}

ChildProcess::~ChildProcess() {
  // Standard input is closed first, so the child sees end of input before any kill.
  closeInput();
  if (!exited()) kill9();
  if (reader_.joinable()) reader_.join();
}

// Adds the newline; the result is false when there is no input pipe or when fewer bytes than the
// whole line were written.
bool ChildProcess::write(const std::string& line) {
  const std::string text = line + "\n";
  return input_ >= 0 &&
         ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::size_t ChildProcess::mark() const {
  const std::lock_guard lock(mutex_);
  return lines_.size();
}

// Returns the index rather than a copy, so a caller can continue from it. Example: from = mark()
// taken before a command finds only the lines printed after that command.
std::optional<std::size_t> ChildProcess::waitForIndex(const LineMatch& match, std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> found;
  changed_.wait_for(lock, kWait, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = i;
        return true;
      }
    }
    return closed_;
  });
  return found;
}

// Locks again to copy the line; lines_ only grows, so the index is still valid.
std::optional<std::string> ChildProcess::waitFor(const LineMatch& match, std::size_t from) {
  const auto at = waitForIndex(match, from);
  if (!at) return std::nullopt;
  const std::lock_guard lock(mutex_);
  return lines_[*at];
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& exact, std::size_t from) {
  return waitFor([&](const std::string& l) { return l == exact; }, from);
}

// Returns nothing; the caller checks the lines again to tell success from a timeout or the end of
// the stream.
void ChildProcess::waitUntil(const std::function<bool(const std::vector<std::string>&)>& pred) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kWait, [&] { return pred(lines_) || closed_; });
}

std::vector<std::string> ChildProcess::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t ChildProcess::count(const std::string& exact) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::ranges::count(all, exact));
}

std::size_t ChildProcess::countPrefix(const std::string& prefix) const {
  const auto all = lines();
  return static_cast<std::size_t>(
      std::ranges::count_if(all, [&](const std::string& l) { return l.starts_with(prefix); }));
}

std::string ChildProcess::log() const {
  std::string out;
  for (const std::string& l : lines()) out.append(l).append("\n");
  return out;
}

// Caches the status once waitpid reaps the child, because a reaped pid cannot be waited on again.
bool ChildProcess::exited() {
  if (status_) return true;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  return status_.has_value();
}

std::optional<int> ChildProcess::waitExit() {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!exited() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::optional<int> ChildProcess::terminate() {
  kill(pid_, SIGTERM);
  return waitExit();
}

void ChildProcess::kill9() {
  kill(pid_, SIGKILL);
  waitExit();
}

// Splits the bytes into lines as they arrive. A final fragment without a newline is dropped, and a
// read error ends the loop just as end of file does.
void ChildProcess::readLines(int fd) {
  std::string pending;
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace parlette::test
