// The process-wide panic hook. Three paths, from most to least capable:
// - uncaught C++ exceptions: a std::terminate handler records a full record (message, thread, a
//   symbolized stack) and then calls the handler that was installed before it;
// - checked failures: checkFailed() records the same way, with the caller's source location
// (std::source_location),
//   then prints the failure and aborts;
// - fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): an async-signal-safe path. Everything
//   it needs is prepared at install time; the handler itself only uses clock_gettime, prctl,
//   stat, mkdir, open, write and close, formats into a static buffer, and then re-raises the
//   signal with the previous action. The raw stack comes from backtrace(), which is not on
//   POSIX's list: it is loaded at install time so that it does not allocate later, which makes
//   this path best effort rather than guaranteed. If even this fails, the run marker left behind
//   still shows up as an unclean exit at the next start.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

namespace parlette {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 48;

std::mutex g_settingsMutex;
std::shared_ptr<const PanicHookSettings> g_settings;  // guarded by g_settingsMutex
std::terminate_handler g_previousTerminate = nullptr;
std::once_flag g_installOnce;
// Set once a fatal path has recorded, so the SIGABRT that follows abort() adds no second record.
std::atomic<bool> g_fatalRecorded{false};
thread_local bool t_inHook = false;

// ---- Prepared for the signal handler (written before the handlers are installed) ----
char g_sigFolder[4096];
char g_sigSpool[4096];
char g_sigVersionOs[512];  // escaped "version\tos"
char g_sigMainName[17];
struct sigaction g_previousActions[std::size(kFatalSignals)];
char g_sigBuffer[8192];
// A stack overflow leaves no stack to run the handler on; this one serves the installing thread.
alignas(16) char g_altStack[65536];

// Bounded, allocation-free appender into g_sigBuffer.
struct SignalLine {
  std::size_t len = 0;
  void put(char c) {
    if (len < sizeof g_sigBuffer) g_sigBuffer[len++] = c;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  // Thread names and such: controls dropped, "%" escaped, non-ASCII shown as "?" so the line
  // stays valid UTF-8 whatever the bytes were.
  void putField(const char* s) {
    for (; *s; ++s) {
      const auto b = static_cast<unsigned char>(*s);
      if (b < 0x20 || b == 0x7F) continue;
      if (b == '%') {
        put("%25");
      } else {
        put(b >= 0x80 ? '?' : *s);
      }
    }
  }
  void putDecimal(std::uint64_t v) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
  void putHex(std::uintptr_t v) {
    put("0x");
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % 16];
      v /= 16;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

bool isMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// The name unnamed threads inherit on Linux: the process name, as the kernel keeps it (at most 15
// bytes of the program's base name).
const char* inheritedThreadName() {
  static const bool filled = [] {
    std::strncpy(g_sigMainName, program_invocation_short_name, 15);
    g_sigMainName[15] = '\0';
    return true;
  }();
  (void)filled;
  return g_sigMainName;
}

void copyInto(char* dest, std::size_t size, std::string_view src) {
  const std::size_t n = src.size() < size - 1 ? src.size() : size - 1;
  std::memcpy(dest, src.data(), n);
  dest[n] = '\0';
}

void writeSignalRecord(int sig) {
  if (g_sigSpool[0] == '\0') return;
  struct stat st {};
  if (::stat(g_sigSpool, &st) == 0 &&
      static_cast<std::uintmax_t>(st.st_size) > kSpoolAppendLimitBytes) {
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::uint64_t atMs = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  char thread[17] = {};
  if (isMainThread()) {
    std::memcpy(thread, "main", 5);
  } else if (::prctl(PR_GET_NAME, thread) != 0 || thread[0] == '\0' ||
             std::strcmp(thread, g_sigMainName) == 0) {
    std::memcpy(thread, "<unnamed>", 10);
  }

  SignalLine line;
  line.put("v1\t");
  line.putDecimal(atMs);
  line.put('\t');
  line.put(g_sigVersionOs);
  line.put('\t');
  line.putField(thread);
  line.put("\t<unknown>\tfatal signal ");
  line.put(signalName(sig));
  line.put('\t');
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    if (i > 0) line.put("%0A");
    line.put('#');
    line.putDecimal(static_cast<std::uint64_t>(i));
    line.put(' ');
    line.putHex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  line.put("\t.\n");
  if (line.len >= sizeof g_sigBuffer) return;  // cut short: a line without its end mark is useless

  ::mkdir(g_sigFolder, 0700);
  const int fd = ::open(g_sigSpool, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, g_sigBuffer, line.len);
  ::close(fd);
}

extern "C" void onFatalSignal(int sig, siginfo_t* /*info*/, void* /*context*/) {
  const int savedErrno = errno;
  if (!g_fatalRecorded.exchange(true)) writeSignalRecord(sig);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != sig) continue;
    struct sigaction previous = g_previousActions[i];
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
      previous.sa_handler = SIG_DFL;
    }
    ::sigaction(sig, &previous, nullptr);
  }
  errno = savedErrno;
  // Delivered once this handler returns (the signal is blocked while it runs), now with the
  // previous action; a faulting instruction would also fault again on return.
  ::raise(sig);
}

void prepareSignalPath(const PanicHookSettings& s) {
  copyInto(g_sigFolder, sizeof g_sigFolder, s.folder.string());
  copyInto(g_sigSpool, sizeof g_sigSpool, (s.folder / std::string(kSpoolFileName)).string());
  const std::string versionOs =
      escapeField(truncateChars(cleanField(s.version, false), kMaxShortFieldChars)) + "\t" +
      escapeField(truncateChars(cleanField(s.os, false), kMaxShortFieldChars));
  copyInto(g_sigVersionOs, sizeof g_sigVersionOs, versionOs);
}

void onTerminate() {
  std::string message = "<non-string panic payload>";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      if (s != nullptr) message = s;
    } catch (...) {  // NOLINT(bugprone-empty-catch): the payload is not text
    }
  } else {
    message = "terminate called without an active exception";
  }
  (void)recordPanic(message, {}, 0, 0);
  g_fatalRecorded.store(true);
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

std::string demangleFrame(const char* symbol) {
  // backtrace_symbols(): "binary(mangled+0x1f) [0xaddr]".
  std::string text = symbol;
  const std::size_t open = text.find('(');
  const std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return text;
  return text.substr(0, open + 1) + demangled.get() + text.substr(plus);
}

}  // namespace

std::string currentThreadName() {
  if (isMainThread()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  // Unnamed threads inherit the process name on Linux.
  if (std::strcmp(name, inheritedThreadName()) == 0) return "<unnamed>";
  return name;
}

std::string captureStack() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    if (!out.empty()) out += '\n';
    out += '#' + std::to_string(i - 1) + ' ';
    out += symbols ? demangleFrame(symbols.get()[i])
                   : std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  return out;
}

void installPanicHook(const PanicHookSettings& settings) {
  {
    const std::lock_guard lock(g_settingsMutex);
    g_settings = std::make_shared<const PanicHookSettings>(settings);
  }
  std::error_code ec;
  std::filesystem::create_directories(settings.folder, ec);
  std::call_once(g_installOnce, [&] {
    (void)inheritedThreadName();  // filled now, read by the signal handler later
    void* warm[2];
    (void)::backtrace(warm, 2);  // loads the unwinder now, not inside a signal handler
    prepareSignalPath(settings);
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      stack_t alt{};
      alt.ss_sp = g_altStack;
      alt.ss_size = sizeof g_altStack;
      (void)::sigaltstack(&alt, nullptr);
    }
    g_previousTerminate = std::set_terminate(onTerminate);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction action {};
      action.sa_sigaction = onFatalSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      ::sigaction(kFatalSignals[i], &action, &g_previousActions[i]);
    }
  });
}

bool panicHookInstalled() {
  const std::lock_guard lock(g_settingsMutex);
  return g_settings != nullptr;
}

bool recordPanic(std::string_view message, std::string_view file, std::uint32_t line,
                 std::uint32_t column) {
  if (t_inHook) return false;  // a failure while recording must not recurse
  t_inHook = true;
  std::shared_ptr<const PanicHookSettings> settings;
  {
    const std::lock_guard lock(g_settingsMutex);
    settings = g_settings;
  }
  bool written = false;
  if (settings) {
    try {
      PanicInfo info{std::string(message), std::string(file), line,       column,
                     currentThreadName(),  captureStack(),    unixNowMs()};
      const auto appended = appendCrashRecord(settings->folder, panicRecord(info, *settings));
      written = appended.ok();
      if (!appended) {
        std::fprintf(stderr, "[parlette] could not record a panic report: %s\n",
                     appended.error().message.c_str());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[parlette] could not record a panic report: %s\n", e.what());
    }
  }
  t_inHook = false;
  return written;
}

bool recordPanic(std::string_view message, const SourceLocation& where) {
  return recordPanic(message, where.file_name(), where.line(), where.column());
}

void checkFailed(std::string_view message, SourceLocation where) {
  (void)recordPanic(message, where);
  g_fatalRecorded.store(true);
  std::fprintf(stderr, "[parlette] check failed at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(message.size()),
               message.data());
  std::abort();
}

}  // namespace parlette
