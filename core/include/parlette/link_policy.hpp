#pragma once
// What the webview may show, what goes to the OS's default handler, and what may be downloaded.
// Every function is total; text that is not valid UTF-8 is always refused.
#include <cstddef>
#include <optional>
#include <string_view>

namespace parlette {

// The custom scheme under which the shell serves the embedded client ("parlette-app://localhost").
inline constexpr std::string_view kAppLocalScheme = "parlette-app";
inline constexpr std::size_t kMaxExternalUrlBytes = 2048;

// "about:blank", the app-local origin, or the development origin (an "http://" origin).
bool isAppUrl(std::string_view url, std::optional<std::string_view> devOrigin = std::nullopt);
// An https URL without user information, or a mailto URL with an address.
bool isAllowedExternalUrl(std::string_view url);
// A blob of an app URL, or a URL under the configured server origin.
bool isAllowedDownloadUrl(std::string_view url, std::optional<std::string_view> serverOrigin,
                          std::optional<std::string_view> devOrigin = std::nullopt);

}  // namespace parlette
