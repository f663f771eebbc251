/*
 * Tests the panic hook end to end. Each death test installs the hook inside a forked child and
 * makes that child die by an escaping exception, a failed check or a fatal signal. The parent then
 * reads the crash reports the child spooled into this test's folder. The tests cover the redacted
 * message, the thread name, the stack header, a single record per checked failure, and no output
 * at all without the hook. The last two tests call currentThreadName and captureStack directly.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <random>
#include <stdexcept>
#include <thread>

#include "parlette/crash_spool.hpp"

namespace parlette {
namespace {

namespace fs = std::filesystem;

// Each death test runs the hook in a forked child; the parent then reads what it recorded.
class PanicHook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "fast" style forks and runs the statement in the child without re-executing the binary.
    // The child keeps this dir_; re-running SetUp would pick a new random folder that the parent
    // never reads.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::random_device rd;
    // The random suffix keeps concurrent test runs from sharing a spool folder; TearDown deletes
    // it.
    dir_ = fs::temp_directory_path() / ("parlette-panic-" + std::to_string(rd()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  void install() const {
    // "/home/tester" is the home prefix that the hook rewrites to "~" in recorded messages.
    installPanicHook(PanicHookSettings{dir_, "0.1.7", "linux", "/home/tester"});
  }
  std::vector<CrashReport> take() const {
    // The no-op callback discards any log lines that takeCrashReports emits.
    return takeCrashReports(dir_, [](std::string_view) {});
  }
  fs::path dir_;
};

TEST_F(PanicHook, UncaughtExceptionIsRecordedThenTheProcessDies) {
  EXPECT_DEATH(
      {
        install();
        try {
          throw std::runtime_error("boom in /home/tester/data.db");
        } catch (...) {
          std::terminate();  // as an exception escaping a noexcept frame would
        }
      },
      "boom");
  // Runs in the parent after the child died, so the report must have reached disk before
  // termination.
  const auto reports = take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].name, "NativePanic");
  EXPECT_EQ(reports[0].message, "boom in ~/data.db");
  // The header carries version, platform, thread name and "<unknown>" for a location-less
  // exception, followed by numbered frames.
  EXPECT_TRUE(
      reports[0].stack.starts_with("native panic 0.1.7 (linux) thread 'main' at <unknown>\n#0 "))
      << reports[0].stack;
}

TEST_F(PanicHook, RecordsTheThreadNameAndNonTextPayloads) {
  EXPECT_DEATH(
      {
        install();
        std::thread worker([] {
          pthread_setname_np(pthread_self(), "worker-7");
          // An int payload has no text, so the hook records a placeholder message instead.
          throw 42;
        });
        worker.join();
      },
      "");
  EXPECT_DEATH(
      {
        install();
        std::thread worker([] { throw std::string("unnamed thread"); });
        worker.join();
      },
      "");
  // Both children write to the same folder; the first death's report is expected first.
  const auto reports = take();
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[0].message, "<non-string panic payload>");
  EXPECT_NE(reports[0].stack.find("thread 'worker-7'"), std::string::npos) << reports[0].stack;
  EXPECT_EQ(reports[1].message, "unnamed thread");
  EXPECT_NE(reports[1].stack.find("thread '<unnamed>'"), std::string::npos) << reports[1].stack;
}

TEST_F(PanicHook, CheckedFailureCarriesItsSourceLocationOnce) {
  EXPECT_DEATH(
      {
        install();
        check(1 + 1 == 3, "arithmetic broke");
      },
      "check failed at .*panic_hook_test.cpp:[0-9]+: arithmetic broke");
  const auto reports = take();
  ASSERT_EQ(reports.size(), 1U);  // the abort() that follows adds no second record
  EXPECT_EQ(reports[0].message, "arithmetic broke");
  // The recorded location path starts at core/, unlike the stderr line, whose regex allows any
  // prefix.
  EXPECT_NE(reports[0].stack.find(" at core/tests/panic_hook_test.cpp:"), std::string::npos)
      << reports[0].stack;
}

TEST_F(PanicHook, FatalSignalIsRecordedThroughTheSignalPath) {
  // KilledBySignal requires the child to still die by SIGSEGV after the hook records it.
  EXPECT_EXIT(
      {
        install();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto reports = take();
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].message, "fatal signal SIGSEGV");
  // Frames from the signal path are raw addresses starting with "0x".
  EXPECT_TRUE(
      reports[0].stack.starts_with("native panic 0.1.7 (linux) thread 'main' at <unknown>\n#0 0x"))
      << reports[0].stack;
}

TEST_F(PanicHook, NothingIsRecordedWithoutTheHook) {
  // Installs happen only in forked children, so the parent process never has the hook.
  ASSERT_FALSE(panicHookInstalled());
  EXPECT_FALSE(recordPanic("no hook", SourceLocation::current()));
  EXPECT_FALSE(fs::exists(dir_));
}

TEST(ThreadName, MainNamedAndUnnamed) {
  EXPECT_EQ(currentThreadName(), "main");
  std::string unnamed;
  std::string named;
  // A thread whose name was never set reports "<unnamed>".
  std::thread([&] { unnamed = currentThreadName(); }).join();
  std::thread([&] {
    pthread_setname_np(pthread_self(), "blocking-call");
    named = currentThreadName();
  }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(named, "blocking-call");
}

TEST(Stack, CapturesFrames) {
  const std::string stack = captureStack();
  EXPECT_TRUE(stack.starts_with("#0 ")) << stack;
  // At least two frames are required, not just the capturing one.
  EXPECT_NE(stack.find("\n#1 "), std::string::npos);
}

}  // namespace
}  // namespace parlette
