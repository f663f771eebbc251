#pragma once
// Native crash recording: panic records appended to "panic.spool", the run marker that reveals an
// unclean exit at the next start, and the reports handed to the page. All of it is best effort:
// nothing here throws, and no failure stops the caller.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#include "parlette/result.hpp"

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace parlette {
using SourceLocation = std::source_location;
}
#else
namespace parlette {
// Clang before 15 cannot build libstdc++'s std::source_location; the same shape from builtins.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
}  // namespace parlette
#endif

namespace parlette {

inline constexpr std::string_view kCrashDirEnvVar = "PARLETTE_CRASH_DIR";
inline constexpr std::string_view kSpoolFileName = "panic.spool";
inline constexpr std::string_view kMarkerFileName = "running.marker";
inline constexpr std::string_view kMarkerTmpSuffix = ".tmp";
// A spool larger than this takes no more records.
inline constexpr std::uintmax_t kSpoolAppendLimitBytes = 65535;
// A spool larger than this is read as empty (and still deleted).
inline constexpr std::uintmax_t kSpoolReadLimitBytes = 262144;
inline constexpr std::size_t kMaxCrashReports = 5;
inline constexpr std::chrono::milliseconds kHeartbeatInterval{60'000};

// Field limits, in characters.
inline constexpr std::size_t kMaxShortFieldChars = 64;  // version, os, thread
inline constexpr std::size_t kMaxLocationChars = 200;
inline constexpr std::size_t kMaxMessageChars = 1000;
inline constexpr std::size_t kMaxStackChars = 6000;

inline constexpr std::string_view kUncleanExitLocation = "unclean-exit";

struct CrashRecord {
  std::string version;
  std::string os;
  std::string thread;
  std::string location;  // "unclean-exit" marks an unclean-exit record
  std::string message;
  std::string stack;
  std::uint64_t atMs = 0;  // ms since 1970 UTC
  bool operator==(const CrashRecord&) const = default;
};

struct RunMarker {
  std::uint64_t startedAtMs = 0;
  std::uint64_t aliveAtMs = 0;
  std::string version;
  std::string os;
  bool operator==(const RunMarker&) const = default;
};

// One element of the `crash_take` answer: {"name","message","stack","atMs"} in that order.
struct CrashReport {
  std::string name;  // "UncleanExit" or "NativePanic"
  std::string message;
  std::string stack;
  std::uint64_t atMs = 0;
  bool operator==(const CrashReport&) const = default;
};

// Where log lines go: "[parlette] " + text + LF on standard error by default.
using LogSink = std::function<void(std::string_view)>;
void stderrLog(std::string_view text);

std::uint64_t unixNowMs();

// ---- Field handling (pure) ----

// TAB -> space; LF -> space unless keepNewlines; CR and other controls removed. Output is valid
// UTF-8 (ill-formed input becomes U+FFFD).
std::string cleanField(std::string_view text, bool keepNewlines);
// Home folder -> "~" and user-folder names -> "<user>".
std::string redactPaths(std::string_view text, std::optional<std::string_view> home);
// "%" "\t" "\n" "\r" -> "%25" "%09" "%0A" "%0D".
std::string escapeField(std::string_view text);
// nullopt for a bad "%" use or a result that is not valid UTF-8.
std::optional<std::string> unescapeField(std::string_view text);
// Redacts, splits on "/" and "\", keeps the last three pieces, appends ":line:column".
std::string locationText(std::string_view file, std::uint32_t line, std::uint32_t column,
                         std::optional<std::string_view> home);

// ---- Line formats (pure) ----

std::string formatSpoolLine(const CrashRecord& record);  // ends with LF
// One line without its LF (a trailing CR is dropped); nullopt when invalid.
std::optional<CrashRecord> parseSpoolLine(std::string_view line);
std::string formatMarkerLine(const RunMarker& marker);  // ends with LF
std::optional<RunMarker> parseMarkerLine(std::string_view text);

CrashReport toCrashReport(const CrashRecord& record);
// Decodes a whole spool: lossy UTF-8, lines, valid records, de-duplicated by (message,
// location), the last five, as reports in file order.
std::vector<CrashReport> reportsFromSpool(std::string_view bytes);

// ---- Folder ----

struct CrashFolder {
  std::optional<std::filesystem::path> folder;  // nullopt: reporting is off
  std::string offReason;                        // why, when off
};
// PARLETTE_CRASH_DIR when set and non-empty (unchanged), else appDataDir / "crash".
CrashFolder resolveCrashFolder(const std::optional<std::filesystem::path>& appDataDir);
CrashFolder resolveCrashFolderFrom(std::optional<std::string_view> envValue,
                                   const std::optional<std::filesystem::path>& appDataDir);
// The first of USERPROFILE and HOME that is not blank.
std::optional<std::string> homeFolderFromEnv();

// ---- Files ----

Result<Unit, IoError> appendCrashRecord(const std::filesystem::path& folder,
                                        const CrashRecord& record);
Result<Unit, IoError> writeRunMarker(const std::filesystem::path& folder, const RunMarker& marker);
// The whole marker text, or nullopt when there is none or it cannot be read.
std::optional<std::string> readRunMarkerText(const std::filesystem::path& folder);
std::optional<RunMarker> readRunMarker(const std::filesystem::path& folder);
// Reads, deletes and decodes the spool; logs the number handed over. nullopt folder: empty.
std::vector<CrashReport> takeCrashReports(const std::optional<std::filesystem::path>& folder,
                                          const LogSink& log = stderrLog);

// ---- Run marker lifecycle ----

struct RunInfo {
  std::uint64_t startedAtMs = 0;
  std::string version;
  std::string os;
};

CrashRecord uncleanExitRecord(const RunMarker& previous, std::uint64_t nowMs);

enum class PreviousRun {
  None,              // no valid marker: the last run shut down cleanly (or this is the first)
  ExplainedByPanic,  // marker and spool: the panic record explains it, nothing recorded
  Recorded,          // unclean exit recorded
  RecordFailed,      // unclean exit detected, recording it failed
};
// Start-up steps 1-6: notes the spool, reads the old marker, writes this run's marker, records
// an unclean exit when the old marker was valid. Does not start the heartbeat.
PreviousRun checkPreviousRun(const std::filesystem::path& folder, const RunInfo& run,
                             std::uint64_t nowMs, const LogSink& log = stderrLog);

// The process-wide stop flag: set, the heartbeat stops rewriting the marker.
std::atomic<bool>& cleanShutdown();
// Sets the flag, then deletes "running.marker" (errors ignored). nullopt folder: flag only.
void markCleanShutdown(const std::optional<std::filesystem::path>& folder);
// After a failed update install: the heartbeat resumes and rewrites the marker.
void clearCleanShutdown();

// The "run-marker" thread: every interval, unless cleanShutdown() is set, rewrites the marker
// with aliveAtMs = now. Destroying the object stops and joins the thread.
class RunMarkerHeartbeat {
 public:
  static Result<std::unique_ptr<RunMarkerHeartbeat>, IoError> start(
      std::filesystem::path folder, RunInfo run,
      std::chrono::milliseconds interval = kHeartbeatInterval);
  ~RunMarkerHeartbeat();
  RunMarkerHeartbeat(const RunMarkerHeartbeat&) = delete;
  RunMarkerHeartbeat& operator=(const RunMarkerHeartbeat&) = delete;

  struct State;

 private:
  explicit RunMarkerHeartbeat(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// ---- Panic hook ----

struct PanicHookSettings {
  std::filesystem::path folder;
  std::string version;
  std::string os;
  std::optional<std::string> home;  // for redaction
};

// What the hook knows of one panic, before redaction, cleaning and truncation.
struct PanicInfo {
  std::string message;
  std::string file;  // empty when unknown
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string thread;
  std::string stack;
  std::uint64_t atMs = 0;
};
// Redacts, cleans and truncates into a spool record (pure).
CrashRecord panicRecord(const PanicInfo& info, const PanicHookSettings& settings);

// Installs, once per process: a std::terminate handler (uncaught exceptions; records, then calls
// the previous handler) and handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that append
// a minimal record through async-signal-safe calls only and then re-raise with the default action.
// A later call only replaces the settings.
void installPanicHook(const PanicHookSettings& settings);
bool panicHookInstalled();

// Records a panic with the installed settings (no-op without them); returns whether it wrote one.
bool recordPanic(std::string_view message, const SourceLocation& where);
bool recordPanic(std::string_view message, std::string_view file, std::uint32_t line,
                 std::uint32_t column);

// A failed invariant: records it, prints it, and aborts the process.
[[noreturn]] void checkFailed(std::string_view message,
                              SourceLocation where = SourceLocation::current());
inline void check(bool condition, std::string_view message,
                  SourceLocation where = SourceLocation::current()) {
  if (!condition) checkFailed(message, where);
}

// "main" on the main thread, else the thread's name, else "<unnamed>".
std::string currentThreadName();
// The current call stack, one frame a line.
std::string captureStack();

// ---- Start-up in one call ----

struct CrashReporting {
  std::optional<std::filesystem::path> folder;  // nullopt: off
  std::unique_ptr<RunMarkerHeartbeat> heartbeat;
};
// Resolves the folder (logs "native panic reports off: ..." when off), installs the panic hook,
// checks the previous run and starts the heartbeat, in that order.
CrashReporting startCrashReporting(const std::optional<std::filesystem::path>& appDataDir,
                                   std::string_view version, std::string_view os,
                                   const LogSink& log = stderrLog);

}  // namespace parlette
