/*
 * Tests the crash spool and run-marker files on a real temporary folder. Panic records are
 * appended as lines and later taken as reports, and taking them deletes the spool. Size limits
 * apply both to appending and to reading. A run marker, refreshed by a heartbeat, reveals on the
 * next start a run that ended without a clean shutdown. The clean-shutdown flag is process-wide
 * state, so the fixture clears it before and after every test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "parlette/crash_spool.hpp"

namespace parlette {
namespace {

namespace fs = std::filesystem;

class CrashFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // A random name keeps test runs apart. The extra "nested" level means the code under test must
    // create missing parent folders itself.
    dir_ = fs::temp_directory_path() / ("parlette-crash-" + std::to_string(rd())) / "nested";
    clearCleanShutdown();
  }
  void TearDown() override {
    clearCleanShutdown();
    // Removing the parent deletes the whole random folder, not only the nested one.
    fs::remove_all(dir_.parent_path());
  }
  fs::path spool() const { return dir_ / "panic.spool"; }
  fs::path marker() const { return dir_ / "running.marker"; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const fs::path& p, const std::string& bytes) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Collects every logged line in logs_ so tests can compare the exact messages.
  LogSink capture() {
    return [this](std::string_view line) { logs_.emplace_back(line); };
  }
  static CrashRecord record(std::string message) {
    // Every field but the message is fixed, with atMs 7.
    return CrashRecord{"0.1.7", "linux", "main", "src/x.cpp:1:1", std::move(message), "", 7};
  }
  fs::path dir_;
  std::vector<std::string> logs_;
};

TEST_F(CrashFiles, AppendThenTakeDeletesTheSpool) {
  ASSERT_TRUE(appendCrashRecord(dir_, record("first")).ok());  // creates the folders
  ASSERT_TRUE(appendCrashRecord(dir_, record("second\twith\ttabs")).ok());
  const auto reports = takeCrashReports(dir_, capture());
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[1].message, "second\twith\ttabs");
  EXPECT_FALSE(fs::exists(spool()));
  // A single log line gives the number of reports handed over.
  EXPECT_EQ(logs_, std::vector<std::string>{"native panic reports handed to the page: 2"});
  // After a take the spool is gone, so a second take finds nothing; a disabled folder (nullopt)
  // also yields nothing.
  EXPECT_TRUE(takeCrashReports(dir_, capture()).empty());
  EXPECT_TRUE(takeCrashReports(std::nullopt, capture()).empty());
}

TEST_F(CrashFiles, SpoolPast64KiBTakesNoMoreRecords) {
  // One 900-character message makes each formatted line a little longer than 900 bytes.
  const std::string big = formatSpoolLine(record(std::string(900, 'x')));
  std::string content;
  while (content.size() <= kSpoolAppendLimitBytes) content += big;
  write(spool(), content);
  // Over the limit the record is dropped, yet ok() stays true; the unchanged file size shows
  // nothing was written.
  ASSERT_TRUE(appendCrashRecord(dir_, record("late")).ok());  // dropped, reported as success
  EXPECT_EQ(fs::file_size(spool()), content.size());
  // Exactly at the limit it still takes one.
  write(spool(), std::string(kSpoolAppendLimitBytes, '\n'));
  // A spool of exactly kSpoolAppendLimitBytes newlines still takes one record, and the blank lines
  // give no reports.
  ASSERT_TRUE(appendCrashRecord(dir_, record("fits")).ok());
  const auto reports = takeCrashReports(dir_, capture());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].message, "fits");
}

TEST_F(CrashFiles, SpoolPast256KiBIsReadAsEmptyAndDeleted) {
  std::string content;
  int n = 0;
  // Stops about 200 bytes under kSpoolReadLimitBytes so the file is still read.
  while (content.size() <= kSpoolReadLimitBytes - 200)
    content += formatSpoolLine(record(std::to_string(n++)));
  write(spool(), content);
  // Many records are present, but only the last five come back as reports.
  EXPECT_EQ(takeCrashReports(dir_, capture()).size(), 5U);  // under the limit: read
  // Pads with newlines to one byte past the read limit; the spool is then read as empty but still
  // deleted.
  content += std::string(kSpoolReadLimitBytes + 1 - content.size(), '\n');
  write(spool(), content);
  EXPECT_TRUE(takeCrashReports(dir_, capture()).empty());
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(CrashFiles, ConcurrentAppendsWriteWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own letter and message length (150, 170 … 290), so bytes from two
        // writers mixed in one line would show up.
        const std::string message(static_cast<std::size_t>(150 + 20 * t),
                                  static_cast<char>('a' + t));
        EXPECT_TRUE(appendCrashRecord(dir_, record(message + "#" + std::to_string(i))).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string content = read(spool());
  ASSERT_LE(content.size(), kSpoolAppendLimitBytes + 2000);
  std::istringstream lines(content);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const auto parsed = parseSpoolLine(line);
    ASSERT_TRUE(parsed.has_value()) << "torn line: " << line.substr(0, 80);
    // Each message is one thread's letter repeated, then "#" and a number: no mixing.
    const std::string& m = parsed->message;
    // For thread t, the "#" must sit at 150 + 20 * t, with t recovered from the message's first
    // letter.
    const std::size_t hash = m.find('#');
    ASSERT_NE(hash, std::string::npos);
    EXPECT_EQ(hash, static_cast<std::size_t>(150 + 20 * (m.front() - 'a')));
    // Every character before "#" must be that same letter.
    EXPECT_EQ(m.find_first_not_of(m.front()), hash);
    ++count;
  }
  // All 200 appends (8 threads × 25) must arrive as whole lines.
  EXPECT_EQ(count, kThreads * kEach);
  EXPECT_EQ(content.back(), '\n');
}

TEST_F(CrashFiles, MarkerIsAlwaysReadWholeWhileRewritten) {
  ASSERT_TRUE(writeRunMarker(dir_, RunMarker{1, 0, "v", "linux"}).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each write pairs aliveAtMs i with a version of 1 + i % 300 characters, so a torn file would
    // break the pairing.
    for (std::uint64_t i = 0; i < 1500; ++i) {
      // Lengths vary so that a half-written file could not pass as a whole one.
      (void)writeRunMarker(dir_, RunMarker{1, i, std::string(1 + i % 300, 'v'), "linux"});
    }
    done = true;
  });
  int reads = 0;
  // Keeps reading until the writer has finished and at least 100 reads have been made.
  while (!done || reads < 100) {
    const auto text = readRunMarkerText(dir_);
    ASSERT_TRUE(text.has_value());
    const auto m = parseMarkerLine(*text);
    ASSERT_TRUE(m.has_value()) << *text;
    // A marker read in the middle of a rewrite would fail this pairing, so every read must see a
    // complete marker.
    EXPECT_EQ(m->version.size(), 1 + m->aliveAtMs % 300);
    ++reads;
  }
  writer.join();
  // The temporary file used while rewriting must not be left behind.
  EXPECT_FALSE(fs::exists(dir_ / "running.marker.tmp"));
}

TEST_F(CrashFiles, FirstStartWritesTheMarkerAndRecordsNothing) {
  const RunInfo run{1'000, "0.1.7", "linux"};
  EXPECT_EQ(checkPreviousRun(dir_, run, 1'000, capture()), PreviousRun::None);
  // The marker line holds "m1", the start time, the alive time (both 1000 on a first start), the
  // version and the platform, then "." as the end mark.
  EXPECT_EQ(read(marker()), "m1\t1000\t1000\t0.1.7\tlinux\t.\n");
  EXPECT_FALSE(fs::exists(spool()));
  EXPECT_TRUE(logs_.empty());
}

TEST_F(CrashFiles, LeftoverMarkerBecomesAnUncleanExit) {
  // The old run started at 10 000 ms and was last alive at 70 000 ms.
  write(marker(), formatMarkerLine(RunMarker{10'000, 70'000, "0.1.6", "linux"}));
  const RunInfo run{100'000, "0.1.7", "linux"};
  EXPECT_EQ(checkPreviousRun(dir_, run, 100'000, capture()), PreviousRun::Recorded);
  EXPECT_EQ(logs_,
            std::vector<std::string>{
                "previous run ended without a clean shutdown: recorded for the next report"});
  // The leftover marker is replaced by a marker for this run.
  EXPECT_EQ(readRunMarker(dir_), (RunMarker{100'000, 100'000, "0.1.7", "linux"}));
  const auto reports = takeCrashReports(dir_, capture());
  ASSERT_EQ(reports.size(), 1U);
  // It ran 70 000 − 10 000 = 60 000 ms, hence "about 60s". It was last alive 100 000 − 70 000 = 30
  // 000 ms before this start, hence "about 30s". The report is stamped with this start time.
  EXPECT_EQ(reports[0],
            (CrashReport{"UncleanExit", "the previous run of 0.1.6 ended without a clean shutdown",
                         "native unclean exit 0.1.6 (linux)\nran about 60s; last alive about 30s "
                         "before this start",
                         100'000}));
}

TEST_F(CrashFiles, PanicRecordExplainsTheLeftoverMarker) {
  write(marker(), formatMarkerLine(RunMarker{1, 2, "0.1.6", "linux"}));
  write(spool(), formatSpoolLine(record("boom")));
  // A panic record in the spool accounts for the leftover marker, so no unclean-exit record is
  // added; the panic itself is still reported.
  EXPECT_EQ(checkPreviousRun(dir_, RunInfo{5, "0.1.7", "linux"}, 5, capture()),
            PreviousRun::ExplainedByPanic);
  EXPECT_EQ(logs_, std::vector<std::string>{
                       "previous run left a marker and a panic report: the panic explains it"});
  const auto reports = takeCrashReports(dir_, capture());
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].message, "boom");
}

TEST_F(CrashFiles, InvalidMarkerIsIgnoredSilently) {
  // Each of these counts as no marker, with nothing logged or recorded: five fields without an end
  // mark, a bad "%zz" escape, invalid UTF-8, and an empty file.
  for (const std::string bad : {"m1\t1\t2\tv\to\n", "m1\t1\t2\tv%zz\to\t.\n", "\xFF\xFE", ""}) {
    write(marker(), bad);
    EXPECT_EQ(checkPreviousRun(dir_, RunInfo{5, "0.1.7", "linux"}, 5, capture()),
              PreviousRun::None);
  }
  EXPECT_TRUE(logs_.empty());
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(CrashFiles, RecordingFailureIsReportedNotThrown) {
  write(marker(), formatMarkerLine(RunMarker{1, 2, "0.1.6", "linux"}));
  // A folder at the spool's path makes the append fail. The failure comes back as RecordFailed
  // plus a log line, not as an exception.
  fs::create_directories(spool());  // a folder where the spool should be
  EXPECT_EQ(checkPreviousRun(dir_, RunInfo{5, "0.1.7", "linux"}, 5, capture()),
            PreviousRun::RecordFailed);
  ASSERT_EQ(logs_.size(), 1U);
  EXPECT_TRUE(logs_[0].starts_with("could not record an unclean exit: ")) << logs_[0];

  const fs::path file = dir_ / "plain-file";
  write(file, "x");
  // A regular file used as a parent folder makes both writes return an error.
  EXPECT_FALSE(writeRunMarker(file / "sub", RunMarker{}).ok());
  EXPECT_FALSE(appendCrashRecord(file / "sub", record("x")).ok());
}

TEST_F(CrashFiles, HeartbeatRefreshesUntilCleanShutdown) {
  ASSERT_TRUE(writeRunMarker(dir_, RunMarker{1, 1, "0.1.7", "linux"}).ok());
  auto started =
      RunMarkerHeartbeat::start(dir_, RunInfo{1, "0.1.7", "linux"}, std::chrono::milliseconds(10));
  ASSERT_TRUE(started.ok());
  // Polls a condition every 10 ms, up to 500 times (about 5 s), and returns its final value.
  const auto waitFor = [](const auto& condition) {
    for (int i = 0; i < 500 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  EXPECT_TRUE(waitFor([&] {
    const auto m = readRunMarker(dir_);
    // The heartbeat raises aliveAtMs and keeps the start time taken from RunInfo.
    return m && m->aliveAtMs > 1 && m->startedAtMs == 1;
  }));
  // Sets the process-wide flag and deletes the marker.
  markCleanShutdown(dir_);
  EXPECT_TRUE(cleanShutdown().load());
  EXPECT_FALSE(fs::exists(marker()));
  // Waits through several 10 ms ticks; while the flag is set, the heartbeat must not recreate the
  // marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // several ticks
  EXPECT_FALSE(fs::exists(marker()));
  clearCleanShutdown();  // a failed update install: the heartbeat resumes
  // Once the flag is cleared, the heartbeat writes the marker again.
  EXPECT_TRUE(waitFor([&] { return fs::exists(marker()); }));
  started.value().reset();          // stops and joins
  markCleanShutdown(std::nullopt);  // reporting off: the flag only
  EXPECT_TRUE(cleanShutdown().load());
}

TEST(CrashFolder, Resolution) {
  // An explicit folder is used as given, even with spaces around it.
  EXPECT_EQ(resolveCrashFolderFrom("/x/crash", fs::path("/data")).folder, fs::path("/x/crash"));
  EXPECT_EQ(resolveCrashFolderFrom(" /x ", fs::path("/data")).folder, fs::path(" /x "));
  // An empty or missing setting falls back to "crash" under the data folder.
  EXPECT_EQ(resolveCrashFolderFrom("", fs::path("/data")).folder, fs::path("/data/crash"));
  EXPECT_EQ(resolveCrashFolderFrom(std::nullopt, fs::path("/data")).folder,
            fs::path("/data/crash"));
  // With neither setting, crash reporting is off and a reason is given.
  const auto off = resolveCrashFolderFrom(std::nullopt, std::nullopt);
  EXPECT_FALSE(off.folder.has_value());
  EXPECT_FALSE(off.offReason.empty());
}

}  // namespace
}  // namespace parlette
