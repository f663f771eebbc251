#pragma once
// Small desktop facilities on Linux: the default handler for a URL (GIO), the Downloads folder
// (XDG user directories) and the preferred UI language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
#include <filesystem>
#include <optional>

#include "services/external/open_external.hpp"

namespace parlette::services::linux_backend {

class GioOpener final : public Opener {
 public:
  Result<Unit, Failure> open(const std::string& url) override;
};

// The XDG Downloads folder (created when missing), else ~/Downloads; nullopt without a home.
std::optional<std::filesystem::path> downloadsFolder();

bool uiPrefersKorean();

}  // namespace parlette::services::linux_backend
