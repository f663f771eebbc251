#pragma once
// Answers requests of the app scheme from the embedded client (or a test folder of pages).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace parlette::shell {

// Loads the file at an absolute path ("/index.html"); nullopt when there is none.
using AssetLoader = std::function<std::optional<std::string>(std::string_view path)>;

AssetLoader embeddedAssets();
// Files under root; paths with "." or ".." segments are never read.
AssetLoader folderAssets(std::filesystem::path root);

// "/" and client routes (a last segment without ".") get the entry document; other missing
// files a 404. With csp, every answer carries the content security policy header.
platform::SchemeResponse serveAppRequest(std::string_view path, const AssetLoader& load,
                                         bool csp = true);

}  // namespace parlette::shell
