/*
 * Tests download filename cleaning and the choice of a free name in a folder. sanitizeDownloadName
 * strips path parts, blanks, control, format and reserved characters. It guards Windows device
 * names with "_" and caps names at kMaxDownloadNameChars characters, keeping the extension where
 * it can. uniqueDownloadName adds " (n)" suffixes.
 */
#include "parlette/download_name.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "parlette/text.hpp"

namespace parlette {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, Sanitizes) {
  const std::string stem200(196, 's');
  const std::string ext20 = "." + std::string(19, 'e');
  // Long names: 196 "s" plus ".pdf" is 200 characters, so the stem is cut to 116 to keep the
  // extension. A 20-character extension is not kept, and that name is cut plainly at 120. In the
  // third long case, the stem cut at 116 ends in a blank, which is trimmed, leaving 115 "a" plus
  // ".pdf". Device names get "_" only when the part before the first dot is exactly one of them,
  // so COM0, COM10, CONSOLE and "aux " stay as they are.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "download"},
      {"", "download"},
      {"report.pdf", "report.pdf"},
      {"..\\..\\Windows\\system32\\evil.exe", "evil.exe"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c", "c"},
      {"dir/", "download"},
      {"  .hidden.txt. ", "hidden.txt"},
      {"\u00a0\u3000name\u2003", "name"},
      {"<>:\"|?*", "download"},
      {"..", "download"},
      {"a<b>c:d\"e|f?g*h", "abcdefgh"},
      {"tab\there\nnul\x01\x7f\xC2\x80", "tabherenul"},
      {"rtl\u202egnp.exe", "rtlgnp.exe"},
      {"z\u200bw\u200fj\u2060x\u2066y\u2069\ufeff.txt", "zwjxy.txt"},
      {"bad\xFFutf8.txt", "bad\uFFFDutf8.txt"},
      {"\u00e9t\u00e9.txt", "\u00e9t\u00e9.txt"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Com1.tar.gz", "_Com1.tar.gz"},
      {"lpt9", "_lpt9"},
      {"COM0.txt", "COM0.txt"},
      {"COM10", "COM10"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"aux .txt", "aux .txt"},
      {stem200 + ".pdf", std::string(116, 's') + ".pdf"},
      {stem200.substr(0, 181) + ext20, (stem200.substr(0, 181) + ext20).substr(0, 120)},
      {std::string(115, 'a') + "  ..  " + std::string(79, 'b') + ".pdf",
       std::string(115, 'a') + ".pdf"},
      {std::string(200, 'y'), std::string(120, 'y')},
  };
  for (const auto& [in, out] : cases) {
    const auto arg = in ? std::optional<std::string_view>(*in) : std::nullopt;
    const std::string got = sanitizeDownloadName(arg);
    EXPECT_EQ(got, out) << in.value_or("<none>");
    // Each result must fit the limit and come back unchanged when cleaned again.
    EXPECT_LE(countChars(got), kMaxDownloadNameChars);
    EXPECT_EQ(sanitizeDownloadName(got), got) << "not idempotent for " << in.value_or("<none>");
  }
}

TEST(DownloadName, CountsCharactersNotBytes) {
  std::string wide;
  // 130 "é" take 260 bytes but are 130 characters, and the limit counts characters.
  for (int i = 0; i < 130; ++i) wide += "\u00e9";
  const std::string got = sanitizeDownloadName(wide + ".txt");
  EXPECT_EQ(countChars(got), 120U);
  EXPECT_TRUE(got.ends_with("\u00e9.txt"));
}

TEST(DownloadName, ReservedNameAtTheLimitStaysWithinIt) {
  // "_" in front of a name that is already 120 characters long must not make it 121.
  const std::string name = "CON." + std::string(112, 'x') + ".txt";
  ASSERT_EQ(name.size(), 120U);
  const std::string got = sanitizeDownloadName(name);
  // The "_" would make 121 characters, so one "x" is dropped from the stem and the extension
  // stays.
  EXPECT_EQ(got, "_CON." + std::string(111, 'x') + ".txt");
  EXPECT_EQ(sanitizeDownloadName(got), got);
  // Cutting can itself produce a device name: "CON" followed by blanks.
  EXPECT_EQ(sanitizeDownloadName("CON" + std::string(130, ' ') + "x"), "_CON");
}

class UniqueName : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("parlette-unique-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  fs::path dir_;
};

TEST_F(UniqueName, PicksTheFirstFreeSuffix) {
  EXPECT_EQ(uniqueDownloadName(dir_, "report.pdf"), "report.pdf");
  touch("report.pdf");
  touch("report (1).pdf");
  // With report.pdf and report (1).pdf taken, the first free number is 2.
  EXPECT_EQ(uniqueDownloadName(dir_, "report.pdf"), "report (2).pdf");
  touch("README");
  EXPECT_EQ(uniqueDownloadName(dir_, "README"), "README (1)");
  touch("a.tar.gz");
  // The suffix goes only before the last extension.
  EXPECT_EQ(uniqueDownloadName(dir_, "a.tar.gz"), "a.tar (1).gz");
  fs::create_directory(dir_ / "folder");
  // A folder, and a dangling symlink below it, count as taken names too.
  EXPECT_EQ(uniqueDownloadName(dir_, "folder"), "folder (1)");
  fs::create_symlink(dir_ / "missing-target", dir_ / "dangling.txt");
  EXPECT_EQ(uniqueDownloadName(dir_, "dangling.txt"), "dangling (1).txt");
}

TEST_F(UniqueName, RefusesWhenAllSuffixesAreTaken) {
  touch("x.bin");
  for (int n = 1; n <= 999; ++n) touch("x (" + std::to_string(n) + ").bin");
  // Numbers stop at 999, and when every one is taken no name is returned.
  EXPECT_EQ(uniqueDownloadName(dir_, "x.bin"), std::nullopt);
}

}  // namespace
}  // namespace parlette
