// The crash folder's files: spool appends, the run marker, taking the reports, and the heartbeat.
// POSIX calls are used where the format's guarantees depend on them (one write() per appended
// line in O_APPEND mode; rename() over the marker).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

namespace parlette {

namespace fs = std::filesystem;

namespace {

// Serializes marker writes and the clean-shutdown deletion within the process: the heartbeat and
// start-up share one ".tmp" file, and a tick must not recreate a marker that shutdown just removed.
std::mutex& markerMutex() {
  // A function-local static, so the mutex is built on first use and every caller in the process
  // shares the same one.
  static std::mutex m;
  return m;
}

// Builds messages such as "open <path>: " followed by the system text for err. Callers pass errno
// right after the failing call, before anything else can change it.
IoError ioError(std::string_view what, const fs::path& path, int err) {
  return IoError{std::string(what) + " " + path.string() + ": " + std::strerror(err)};
}

Result<Unit, IoError> createFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder leaves ec clear, so only a real failure to create it becomes an IoError.
  if (ec) return IoError{"create " + folder.string() + ": " + ec.message()};
  return Unit{};
}

Result<Unit, IoError> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  // Loops because write() may accept fewer bytes than asked. Each pass drops the accepted prefix
  // until nothing is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return ioError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

// At most `limit` + 1 bytes, so that a file that grew past the limit is noticed.
std::optional<std::string> readFile(const fs::path& path, std::uintmax_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buffer[16384];
  // Reads whole 16 KiB chunks and stops once more than `limit` bytes are held or the stream runs
  // dry. Callers compare the size they get with the limit to spot an oversized file.
  while (data.size() <= limit) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  // bad() means a real read error. The eof and fail bits set by the short final read do not count,
  // so only a real read error gives nullopt.
  if (in.bad()) return std::nullopt;
  return data;
}

// The caller must hold markerMutex. The line goes to the ".tmp" file first and rename() then
// replaces the marker in one step, so a reader sees either the old line or the new one, never half
// of one.
Result<Unit, IoError> writeMarkerLocked(const fs::path& folder, const RunMarker& marker) {
  if (auto made = createFolder(folder); !made) return made;
  const fs::path target = folder / std::string(kMarkerFileName);
  const fs::path tmp = folder / (std::string(kMarkerFileName) + std::string(kMarkerTmpSuffix));
  // O_TRUNC clears whatever an earlier failed attempt left in the temporary file. Mode 0600 keeps
  // it readable by the owner only.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ioError("open", tmp, errno);
  auto written = writeAll(fd, formatMarkerLine(marker), tmp);
  // A close failure replaces the result only when the write succeeded, so the first error is the
  // one reported.
  if (::close(fd) != 0 && written) written = ioError("close", tmp, errno);
  if (!written) return written;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return ioError("rename", tmp, errno);
  return Unit{};
}

std::optional<std::string> envValue(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

void stderrLog(std::string_view text) {
  std::string line = "[parlette] ";
  line.append(text);
  line += '\n';
  // A missing or closed stream is skipped silently.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t unixNowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Precedence: a non-empty environment value, then "<appData>/crash", then off with a reason.
// Example: env "" and appData "/a" give "/a/crash".
CrashFolder resolveCrashFolderFrom(std::optional<std::string_view> env,
                                   const std::optional<fs::path>& appDataDir) {
  if (env && !env->empty()) return CrashFolder{fs::path(std::string(*env)), {}};
  if (appDataDir && !appDataDir->empty()) return CrashFolder{*appDataDir / "crash", {}};
  return CrashFolder{std::nullopt, "the app data folder is unknown"};
}

CrashFolder resolveCrashFolder(const std::optional<fs::path>& appDataDir) {
  const auto env = envValue(kCrashDirEnvVar);
  return resolveCrashFolderFrom(env ? std::optional<std::string_view>(*env) : std::nullopt,
                                appDataDir);
}

// Takes the first of USERPROFILE and HOME that is not blank and returns it untrimmed. A value of
// only spaces is skipped.
std::optional<std::string> homeFolderFromEnv() {
  for (std::string_view name : {"USERPROFILE", "HOME"}) {
    auto v = envValue(name);
    if (v && !trimWhiteSpace(*v).empty()) return v;
  }
  return std::nullopt;
}

Result<Unit, IoError> appendCrashRecord(const fs::path& folder, const CrashRecord& record) {
  if (auto made = createFolder(folder); !made) return made;
  const fs::path spool = folder / std::string(kSpoolFileName);
  std::error_code ec;
  const auto size = fs::file_size(spool, ec);
  // The size is checked before the open, so one line may push the spool past
  // kSpoolAppendLimitBytes. After that, every append is dropped and still reported as success. If
  // the size cannot be read, as when no spool exists yet, the append goes ahead.
  if (!ec && size > kSpoolAppendLimitBytes) return Unit{};  // dropped: the spool stays bounded
  // O_APPEND makes each write() land at the current end of the file, even with several writers.
  const int fd = ::open(spool.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ioError("open", spool, errno);
  // One write() of the whole line: appenders on other threads never interleave inside it.
  auto written = writeAll(fd, formatSpoolLine(record), spool);
  if (::close(fd) != 0 && written) written = ioError("close", spool, errno);
  return written;
}

Result<Unit, IoError> writeRunMarker(const fs::path& folder, const RunMarker& marker) {
  const std::lock_guard lock(markerMutex());
  return writeMarkerLocked(folder, marker);
}

std::optional<std::string> readRunMarkerText(const fs::path& folder) {
  // A marker is one short line; anything far larger is not one.
  return readFile(folder / std::string(kMarkerFileName), 65536);
}

// nullopt when the marker is missing, unreadable, oversized or malformed.
std::optional<RunMarker> readRunMarker(const fs::path& folder) {
  const auto text = readRunMarkerText(folder);
  if (!text) return std::nullopt;
  return parseMarkerLine(*text);
}

// With no folder, the result is empty and nothing is logged.
std::vector<CrashReport> takeCrashReports(const std::optional<fs::path>& folder,
                                          const LogSink& log) {
  if (!folder) return {};
  const fs::path spool = *folder / std::string(kSpoolFileName);
  std::string content;
  std::error_code ec;
  const auto size = fs::file_size(spool, ec);
  if (!ec && size <= kSpoolReadLimitBytes) {
    auto read = readFile(spool, kSpoolReadLimitBytes);
    // The size is checked a second time because the file may have grown between file_size and the
    // read.
    if (read && read->size() <= kSpoolReadLimitBytes) content = std::move(*read);
  }
  // The spool is removed even when it was too large or could not be read, so such a spool is
  // discarded and never retried. A removal error is ignored.
  fs::remove(spool, ec);
  auto reports = reportsFromSpool(content);
  if (log) log("native panic reports handed to the page: " + std::to_string(reports.size()));
  return reports;
}

// The order matters. The spool size and the old marker are read before the new marker is written,
// because that write replaces the old marker.
PreviousRun checkPreviousRun(const fs::path& folder, const RunInfo& run, std::uint64_t nowMs,
                             const LogSink& log) {
  std::error_code ec;
  const auto spoolSize = fs::file_size(folder / std::string(kSpoolFileName), ec);
  // Measured before this call appends anything, so only a spool left by earlier runs can explain
  // the unclean exit. Any non-empty spool counts, even one whose lines would not parse.
  const bool spoolHadContent = !ec && spoolSize > 0;
  const auto previousText = readRunMarkerText(folder);
  (void)writeRunMarker(folder, RunMarker{run.startedAtMs, nowMs, run.version, run.os});

  // No marker means none was left behind, as after markCleanShutdown removed it, or on a first
  // run.
  if (!previousText) return PreviousRun::None;
  const auto previous = parseMarkerLine(*previousText);
  if (!previous) return PreviousRun::None;
  const CrashRecord record = uncleanExitRecord(*previous, nowMs);
  if (spoolHadContent) {
    if (log) log("previous run left a marker and a panic report: the panic explains it");
    return PreviousRun::ExplainedByPanic;
  }
  if (auto appended = appendCrashRecord(folder, record); !appended) {
    if (log) log("could not record an unclean exit: " + appended.error().message);
    return PreviousRun::RecordFailed;
  }
  if (log) log("previous run ended without a clean shutdown: recorded for the next report");
  return PreviousRun::Recorded;
}

std::atomic<bool>& cleanShutdown() {
  static std::atomic<bool> flag{false};
  return flag;
}

// The flag is set before the lock is taken, and the removal happens under the lock. A heartbeat
// tick therefore either finishes its write before the removal or sees the flag and skips.
void markCleanShutdown(const std::optional<fs::path>& folder) {
  cleanShutdown().store(true);
  if (!folder) return;
  const std::lock_guard lock(markerMutex());
  std::error_code ec;
  fs::remove(*folder / std::string(kMarkerFileName), ec);
}

// Only lets later heartbeat ticks write again. It does not recreate the marker itself.
void clearCleanShutdown() { cleanShutdown().store(false); }

// Shared by the heartbeat object and its thread. mutex and wake guard only `stop`; marker writes
// use markerMutex.
struct RunMarkerHeartbeat::State {
  fs::path folder;
  RunInfo run;
  std::chrono::milliseconds interval{};
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

RunMarkerHeartbeat::RunMarkerHeartbeat(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<RunMarkerHeartbeat>, IoError> RunMarkerHeartbeat::start(
    fs::path folder, RunInfo run, std::chrono::milliseconds interval) {
  // The thread captures a raw pointer into this state. That stays valid because the destructor
  // joins the thread before state_ is released.
  auto state = std::make_shared<State>();
  state->folder = std::move(folder);
  state->run = std::move(run);
  state->interval = interval;
  try {
    // Constructing std::thread throws std::system_error when no thread can be started; that is
    // turned into an IoError below.
    state->thread = std::thread([s = state.get()] {
      pthread_setname_np(pthread_self(), "run-marker");
      std::unique_lock lock(s->mutex);
      // wait_for returns false on a timeout while stop is still false, which runs one tick. It
      // returns true once stop is set, which ends the loop. The first write therefore comes one
      // interval after start.
      while (!s->wake.wait_for(lock, s->interval, [s] { return s->stop; })) {
        // The flag is read under the marker lock, so a tick cannot undo markCleanShutdown.
        const std::lock_guard markerLock(markerMutex());
        // After a clean shutdown, ticks keep waking but write nothing.
        if (cleanShutdown().load()) continue;
        (void)writeMarkerLocked(
            s->folder, RunMarker{s->run.startedAtMs, unixNowMs(), s->run.version, s->run.os});
      }
    });
  } catch (const std::system_error& e) {
    return IoError{e.what()};
  }
  return std::unique_ptr<RunMarkerHeartbeat>(new RunMarkerHeartbeat(std::move(state)));
}

// stop is set under the state mutex, so the waiting thread cannot miss it between its predicate
// check and its wait. The join ensures no tick runs after destruction.
RunMarkerHeartbeat::~RunMarkerHeartbeat() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

// Steps in order: resolve the folder, install the panic hook, check the previous run (which also
// writes this run's marker), then start the heartbeat. Without a folder the result is returned
// empty. A heartbeat that fails to start is only logged.
CrashReporting startCrashReporting(const std::optional<fs::path>& appDataDir,
                                   std::string_view version, std::string_view os,
                                   const LogSink& log) {
  CrashReporting reporting;
  const CrashFolder resolved = resolveCrashFolder(appDataDir);
  if (!resolved.folder) {
    if (log) log("native panic reports off: no app data directory (" + resolved.offReason + ")");
    return reporting;
  }
  reporting.folder = resolved.folder;
  installPanicHook(PanicHookSettings{*resolved.folder, std::string(version), std::string(os),
                                     homeFolderFromEnv()});
  const std::uint64_t now = unixNowMs();
  const RunInfo run{now, std::string(version), std::string(os)};
  (void)checkPreviousRun(*resolved.folder, run, now, log);
  auto heartbeat = RunMarkerHeartbeat::start(*resolved.folder, run);
  if (heartbeat) {
    reporting.heartbeat = std::move(heartbeat).value();
  } else if (log) {
    log("run marker heartbeat not started: " + heartbeat.error().message);
  }
  return reporting;
}

}  // namespace parlette
