// The desktop facilities as a user's session provides them: the default handler for https
// links (a recording handler installed in this test's private HOME), the XDG Downloads folder,
// the preferred language; and the release transport's refusal of plain http.
#include "services/linux/desktop_env.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "services/linux/curl_http_client.hpp"

namespace parlette::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file these tests write goes under HOME or the XDG directories taken from the environment.
fs::path home() { return fs::path(std::getenv("HOME")); }

// A file that does not exist yet reads as empty, which waitForText treats as "not yet".
std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installs recorder.desktop as the https handler; it appends each URL it gets to a file.
fs::path installRecordingHandler() {
  fs::path record = home() / "opened.txt";
  const fs::path script = home() / "record-url.sh";
  // The script appends its first argument, one URL per line, so several opens can be checked in
  // one file.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  // owner_all makes the script executable, which the handler needs in order to run it.
  fs::permissions(script, fs::perms::owner_all);
  const fs::path apps = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  // %u in Exec passes the opened URL to the script as $1.
  std::ofstream(apps / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  // mimeapps.list makes recorder.desktop the default for both https and mailto.
  std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=recorder.desktop\n"
         "x-scheme-handler/mailto=recorder.desktop\n";
  return record;
}

bool waitForText(const fs::path& p, const std::string& text) {
  // 250 tries of 20 ms give about 5 s for the asynchronously launched handler to write.
  for (int i = 0; i < 250; ++i) {
    if (readAll(p).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(DesktopEnv, OpenExternalReachesTheDefaultHandlerUnlessSwitchedOff) {
  const fs::path record = installRecordingHandler();
  linux_backend::GioOpener opener;
  std::vector<std::string> logs;
  const LogFn log = [&logs](std::string_view l) { logs.emplace_back(l); };

  // Set, even to an empty value, the variable makes openExternal succeed and log without opening
  // anything.
  setenv("PARLETTE_NO_OPEN", "", 1);
  EXPECT_TRUE(openExternal("https://example.com/not-opened", opener, log).ok());
  unsetenv("PARLETTE_NO_OPEN");
  // An external navigation is refused in the view (false), but its URL still reaches the handler.
  EXPECT_FALSE(allowNavigation("https://example.com/clicked?a=1&b=2", opener, log));
  EXPECT_TRUE(openExternal("mailto:someone@example.com", opener, log).ok());
  // Plain http is refused before any handler is launched.
  EXPECT_EQ(openExternal("http://example.com/", opener, log).error().text, "not_allowed");

  // The handler runs asynchronously, so this waits for the mailto entry before checking the rest.
  ASSERT_TRUE(waitForText(record, "mailto:someone@example.com"));
  EXPECT_TRUE(waitForText(record, "https://example.com/clicked?a=1&b=2\n"));
  EXPECT_EQ(readAll(record).find("not-opened"), std::string::npos);
  // A successful open logs nothing; only the suppressed open, the blocked navigation and the
  // refusal appear.
  EXPECT_EQ(logs, (std::vector<std::string>{"external link allowed (PARLETTE_NO_OPEN: not opened)",
                                            "navigation blocked", "external link refused"}));
}

TEST(DesktopEnv, DownloadsFolderFollowsUserDirsAndLanguageFollowsEnvironment) {
  // user-dirs.dirs is read once per process, so this test sets it before the first look-up.
  std::ofstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  // $HOME inside user-dirs.dirs is expanded, and the folder exists afterwards, as the is_directory
  // check shows.
  const auto folder = linux_backend::downloadsFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, home() / "Fetched");
  EXPECT_TRUE(fs::is_directory(*folder));

  unsetenv("LANGUAGE");
  setenv("LANG", "ko_KR.UTF-8", 1);
  EXPECT_TRUE(linux_backend::uiPrefersKorean());
  // LANGUAGE takes precedence over LANG, and its first entry wins: "en:ko" gives English even with
  // a Korean LANG.
  setenv("LANGUAGE", "en:ko", 1);
  EXPECT_FALSE(linux_backend::uiPrefersKorean());
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  EXPECT_FALSE(linux_backend::uiPrefersKorean());
}

TEST(DesktopEnv, ReleaseUpdateTransportRefusesPlainHttp) {
  // A loopback http request to port 9 fails as an Endpoint error in this build, without any server
  // listening.
  ASSERT_FALSE(linux_backend::updateTransportAllowsLoopbackHttp());
  linux_backend::CurlHttpClient client("parlette-test");
  auto r = client.get("http://127.0.0.1:9/parlette/latest/linux-x86_64.json", 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, UpdateErrorKind::Endpoint);
}

}  // namespace
}  // namespace parlette::services
