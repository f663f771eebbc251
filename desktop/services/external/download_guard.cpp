/*
 * Decides where a download may be saved. The URL is checked against the server origin first, and
 * then a non-empty downloads folder is required. The suggested name is then reduced to its last
 * path component, sanitized and made unique in that folder. Each refusal logs a reason and returns
 * nullopt, so a caller gets either a full path or nothing.
 */
#include "services/external/download_guard.hpp"

#include "parlette/download_name.hpp"
#include "parlette/link_policy.hpp"

namespace parlette::services {
namespace {

// Splits on both "/" and "\", so "a\\b.txt" gives "b.txt". An empty suggestion or a trailing
// separator gives nullopt, which sanitizeDownloadName then receives.
std::optional<std::string_view> fileNamePart(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::filesystem::path> decideDownload(
    std::string_view url, std::string_view suggested, std::optional<std::string_view> serverOrigin,
    const std::optional<std::filesystem::path>& downloadsDir,
    const std::function<void(std::string_view)>& log) {
  // No dev origin is passed here, unlike the command-line download-url check.
  if (!isAllowedDownloadUrl(url, serverOrigin)) {
    log("download refused");
    return std::nullopt;
  }
  // An empty path is refused the same way as a missing one.
  if (!downloadsDir || downloadsDir->empty()) {
    log("download refused: no downloads folder");
    return std::nullopt;
  }
  const std::string safe = sanitizeDownloadName(fileNamePart(suggested));
  const std::optional<std::string> unique = uniqueDownloadName(*downloadsDir, safe);
  if (!unique) {
    // All 999 suffixed names exist; saving would replace a file.
    log("download refused: no free name");
    return std::nullopt;
  }
  return *downloadsDir / *unique;
}

}  // namespace parlette::services
