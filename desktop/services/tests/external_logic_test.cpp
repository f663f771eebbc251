/*
 * Tests the external-link policy, the navigation guard and the download-path decision against a
 * recording opener and log, without touching the desktop. RecordingOpener keeps each URL it was
 * asked to open, or fails with a preset text. LogRecorder collects log lines. The DownloadGuard
 * fixture gives each test its own empty temporary folder and a fixed server origin.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/external/download_guard.hpp"
#include "services/external/open_external.hpp"

namespace parlette::services {
namespace {

namespace fs = std::filesystem;

class RecordingOpener : public Opener {
 public:
  std::vector<std::string> opened;
  // While set, every open fails with this text and records nothing.
  std::optional<std::string> failWith;
  Result<Unit, Failure> open(const std::string& url) override {
    if (failWith) return Failure{*failWith};
    opened.push_back(url);
    return Unit{};
  }
};

struct LogRecorder {
  std::vector<std::string> lines;
  // The returned function captures this, so the recorder must outlive every use of it.
  LogFn fn() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

TEST(OpenExternal, PolicySwitchAndOpenerFailure) {
  // Cleared so that a value left in the environment cannot suppress opening.
  unsetenv("PARLETTE_NO_OPEN");
  RecordingOpener opener;
  LogRecorder log;
  EXPECT_TRUE(openExternal("https://example.com/a", opener, log.fn()).ok());
  EXPECT_EQ(openExternal("http://example.com/", opener, log.fn()).error().text, "not_allowed");
  EXPECT_EQ(log.lines.back(), "external link refused");

  // An empty value still counts as set.
  setenv("PARLETTE_NO_OPEN", "", 1);  // set, even empty
  EXPECT_TRUE(openExternal("mailto:someone@example.com", opener, log.fn()).ok());
  EXPECT_EQ(log.lines.back(), "external link allowed (PARLETTE_NO_OPEN: not opened)");
  unsetenv("PARLETTE_NO_OPEN");

  opener.failWith = "no handler for https";
  // The opener's failure text comes back prefixed with "open: ".
  EXPECT_EQ(openExternal("https://example.com/b", opener, log.fn()).error().text,
            "open: no handler for https");
  // Only the first URL was opened: mailto was suppressed, and "b" failed in the opener.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/a"});
}

TEST(NavigationGuard, AppPagesStayOthersGoOut) {
  unsetenv("PARLETTE_NO_OPEN");
  RecordingOpener opener;
  LogRecorder log;
  EXPECT_TRUE(allowNavigation("parlette-app://localhost/index.html", opener, log.fn()));
  EXPECT_TRUE(allowNavigation("about:blank", opener, log.fn()));
  // https is blocked in the view and handed to the opener, while http is blocked and then refused.
  // That is why "x" is opened once and the log gains "external link refused".
  EXPECT_FALSE(allowNavigation("https://example.com/x", opener, log.fn()));
  EXPECT_FALSE(allowNavigation("http://example.com/x", opener, log.fn()));
  // A new window is never opened in the app; its URL goes to the opener and "new window blocked"
  // is logged.
  refuseNewWindow("https://example.com/y", opener, log.fn());
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://example.com/x", "https://example.com/y"}));
  EXPECT_EQ(log.lines, (std::vector<std::string>{"navigation blocked", "navigation blocked",
                                                 "external link refused", "new window blocked"}));
}

class DownloadGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test name keeps folders of concurrent runs and of different tests
    // apart.
    dir = fs::temp_directory_path() /
          ("parlette-dl-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::optional<fs::path> decide(std::string_view url, std::string_view suggested) {
    return decideDownload(url, suggested, origin, dir, log.fn());
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path dir;
  std::optional<std::string_view> origin = "http://127.0.0.1:8787";
  LogRecorder log;
};

TEST_F(DownloadGuard, SanitizedNameThenCollisionSuffix) {
  // Directory parts and the ':' and '?' characters are dropped, so "/tmp/x/re:port?.pdf" becomes
  // "report.pdf".
  auto first = decide("http://127.0.0.1:8787/api/files/1", "/tmp/x/re:port?.pdf");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "report.pdf");
  touch(*first);
  // With report.pdf present, the first free suffix " (1)" goes before the extension.
  EXPECT_EQ(decide("http://127.0.0.1:8787/api/files/1", "report.pdf"), dir / "report (1).pdf");
  // A blob of the app's own origin passes, and an empty suggested name falls back to "download".
  EXPECT_EQ(decide("blob:parlette-app://localhost/1234", ""), dir / "download");
}

TEST_F(DownloadGuard, RefusesOtherOriginsAndMissingFolder) {
  EXPECT_EQ(decide("https://evil.example/f", "a.txt"), std::nullopt);
  EXPECT_EQ(decide("blob:https://evil.example/1", "a.txt"), std::nullopt);
  // Port 87870 shares the text prefix "8787" with the origin, yet it is refused, so matching is by
  // origin and not by prefix.
  EXPECT_EQ(decide("http://127.0.0.1:87870/f", "a.txt"), std::nullopt);
  EXPECT_EQ(log.lines, std::vector<std::string>(3, "download refused"));
  // A missing downloads folder gets its own log line.
  EXPECT_EQ(decideDownload("http://127.0.0.1:8787/f", "a.txt", origin, std::nullopt, log.fn()),
            std::nullopt);
  EXPECT_EQ(log.lines.back(), "download refused: no downloads folder");
  // Without a server origin only the page's own blobs pass.
  EXPECT_EQ(decideDownload("http://127.0.0.1:8787/f", "a.txt", std::nullopt, dir, log.fn()),
            std::nullopt);
}

TEST_F(DownloadGuard, RefusedWhenEverySuffixIsTaken) {
  touch(dir / "a.txt");
  // With a.txt and suffixes 1 to 999 all taken, no free name is left and the download is refused.
  for (int n = 1; n <= 999; ++n) touch(dir / ("a (" + std::to_string(n) + ").txt"));
  EXPECT_EQ(decide("http://127.0.0.1:8787/f", "a.txt"), std::nullopt);
  EXPECT_EQ(log.lines.back(), "download refused: no free name");
  // Freeing " (500)" makes it the lowest free suffix, so it is the one chosen.
  fs::remove(dir / "a (500).txt");
  EXPECT_EQ(decide("http://127.0.0.1:8787/f", "a.txt"), dir / "a (500).txt");
}

}  // namespace
}  // namespace parlette::services
