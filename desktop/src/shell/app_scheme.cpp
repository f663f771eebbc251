/*
 * Serves the app scheme from an asset loader, either the embedded client or a folder on disk, both
 * behind the same AssetLoader function type. serveAppRequest normalizes the path, asks the loader,
 * falls back to the entry document for client routes, and otherwise answers 404. It never asks its
 * loader for a path with a dot or backslash segment.
 */
#include "shell/app_scheme.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "embedded_assets.hpp"
#include "shell/app_config.hpp"

namespace parlette::shell {
namespace {

// Splits on '/' and tests every segment, empty ones included, and a backslash anywhere in a
// segment also counts: "/./x" and "/a/..\\b" are caught, while "/a.b/c" is not.
bool hasDotSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

AssetLoader embeddedAssets() {
  return [](std::string_view path) { return assets::load(path); };
}

AssetLoader folderAssets(std::filesystem::path root) {
  return [root = std::move(root)](std::string_view path) -> std::optional<std::string> {
    if (path.empty() || path.front() != '/' || hasDotSegment(path)) return std::nullopt;
    // The leading '/' is dropped first, because appending an absolute path to root would replace
    // root instead of extending it.
    const std::filesystem::path file = root / std::filesystem::path(path.substr(1));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
}

platform::SchemeResponse serveAppRequest(std::string_view path, const AssetLoader& load, bool csp) {
  platform::SchemeResponse r;
  if (csp) r.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
  const std::string entry = "/" + std::string(kEntryDocument);
  std::string wanted = path.empty() || path == "/" ? entry : std::string(path);
  if (wanted.front() != '/') wanted.insert(wanted.begin(), '/');

  std::optional<std::string> body;
  if (!hasDotSegment(wanted)) body = load(wanted);
  if (!body) {
    // wanted always starts with '/', so rfind finds a slash. For "/c/w1/c2" the last segment is
    // "c2", which has no dot, so the entry document is served. A missing "/assets/x.js" has a dot
    // and ends as a 404.
    const std::string_view last = std::string_view(wanted).substr(wanted.rfind('/') + 1);
    // A client route such as "/c/w1/c2" reloads into the page, which routes it itself.
    if (!hasDotSegment(wanted) && last.find('.') == std::string_view::npos) {
      body = load(entry);
      wanted = entry;
    }
  }
  if (!body) {
    r.status = 404;
    r.mediaType = "text/plain; charset=utf-8";
    r.body = "404 Not Found: " + std::string(path) + "\n";
    return r;
  }
  r.mediaType = std::string(assets::mediaType(wanted));
  r.body = std::move(*body);
  return r;
}

}  // namespace parlette::shell
