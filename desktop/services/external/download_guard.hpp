#pragma once
// Where a download requested by the page may be saved: only from the page itself or the chat
// server, only into the Downloads folder, under a safe name that never replaces a file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace parlette::services {

// The full destination, or nullopt when the download is refused (logged). The file-name part of
// `suggested` is what the webview proposes. Wire the webview so that it never overwrites the
// destination: a file appearing there in between then fails the download instead.
std::optional<std::filesystem::path> decideDownload(
    std::string_view url, std::string_view suggested, std::optional<std::string_view> serverOrigin,
    const std::optional<std::filesystem::path>& downloadsDir,
    const std::function<void(std::string_view)>& log);

}  // namespace parlette::services
