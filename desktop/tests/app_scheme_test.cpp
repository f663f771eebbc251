/*
 * Checks that serveAppRequest answers the entry page for the root, an empty path and client
 * routes, assets with their media types and 404 otherwise, with the policy header on each answer
 * unless it is turned off, and that folderAssets reads nothing outside its folder.
 */
#include "shell/app_scheme.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "shell/app_config.hpp"

namespace parlette::shell {
namespace {

// std::less<> lets find look up the string_view path without building a string; an unknown path
// answers nullopt, as a missing asset would.
AssetLoader mapLoader(std::map<std::string, std::string, std::less<>> files) {
  return [files = std::move(files)](std::string_view path) -> std::optional<std::string> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

// Answers the first header with exactly this name, or "" when there is none, so a missing policy
// compares equal to an empty string.
std::string header(const platform::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "";
}

TEST(AppScheme, EntryForRootAndClientRoutesAssetsWithTypesAnd404Otherwise) {
  const auto load = mapLoader({{"/index.html", "<html>"}, {"/assets/app.js", "js"}});
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"", 200, "text/html; charset=utf-8", "<html>"},
      {"/c/w1/c2", 200, "text/html; charset=utf-8", "<html>"},
      {"/assets/app.js", 200, "text/javascript; charset=utf-8", "js"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8", nullptr},
      {"/../index.html", 404, "text/plain; charset=utf-8", nullptr},
  };
  // "/c/w1/c2" has no file yet gets the entry page, while "/../index.html" gets 404 although
  // index.html exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = serveAppRequest(c.path, load);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.mediaType, c.type);
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy);
  }
  // Passing false as the third argument drops the policy header.
  EXPECT_EQ(header(serveAppRequest("/", load, false), "Content-Security-Policy"), "");
}

TEST(AppScheme, PolicyHasNoFontOrIpcOriginsAndForbidsFramingAndForms) {
  const std::string_view csp = kContentSecurityPolicy;
  EXPECT_EQ(csp.find("ipc"), std::string_view::npos);
  EXPECT_EQ(csp.find("fonts."), std::string_view::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string_view::npos);
  EXPECT_NE(csp.find("form-action 'none'"), std::string_view::npos);
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self';"));
}

TEST(AppScheme, FolderLoaderStaysInsideItsFolder) {
  const auto root = std::filesystem::path(testing::TempDir()) / "app-scheme-pages";
  std::filesystem::create_directories(root / "sub");
  std::ofstream(root / "index.html") << "page";
  std::ofstream(root / "sub" / "a.css") << "css";
  // secret.txt lies beside the folder, not in it, so both paths climbing out with ".." must answer
  // nullopt; "/sub" is a directory and answers nullopt too.
  std::ofstream(root.parent_path() / "secret.txt") << "no";
  const auto load = folderAssets(root);
  EXPECT_EQ(load("/index.html"), "page");
  EXPECT_EQ(load("/sub/a.css"), "css");
  EXPECT_EQ(load("/../secret.txt"), std::nullopt);
  EXPECT_EQ(load("/sub/../../secret.txt"), std::nullopt);
  EXPECT_EQ(load("/sub"), std::nullopt);
}

}  // namespace
}  // namespace parlette::shell
