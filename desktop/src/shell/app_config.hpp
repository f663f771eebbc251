#pragma once
// The application's identity, its main window and the page's security policy.
#include <string_view>

namespace parlette::shell {

inline constexpr std::string_view kProductName = "Parlette";
inline constexpr std::string_view kAppId = "app.parlette.desktop";
inline constexpr std::string_view kPackageName = "parlette-desktop";
inline constexpr std::string_view kDeepLinkScheme = "parlette";
inline constexpr std::string_view kAppScheme = "parlette-app";
inline constexpr std::string_view kAppOrigin = "parlette-app://localhost";
inline constexpr std::string_view kEntryDocument = "index.html";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kMainWindowWidth = 1200;
inline constexpr int kMainWindowHeight = 800;
inline constexpr int kMainWindowMinWidth = 800;
inline constexpr int kMainWindowMinHeight = 560;

// Fonts are self-hosted, so no font origins; the bridge runs over WebKit script message
// handlers, which need no connect-src entry.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "img-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; "
    "media-src 'self' data: blob: https: http://127.0.0.1:* http://localhost:*; "
    "connect-src 'self' https: wss: http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* "
    "ws://localhost:*; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

}  // namespace parlette::shell
