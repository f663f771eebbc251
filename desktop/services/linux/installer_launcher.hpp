#pragma once
// Starts a verified update installer on Linux: stored in a fresh private folder (0700) as an
// executable file, started in its own session with no arguments.
#include <filesystem>

#include "services/update/update_types.hpp"

namespace parlette::services::linux_backend {

class ProcessInstallerLauncher final : public InstallerLauncher {
 public:
  // Staging folders are made under `parent` (the user's cache folder, say).
  explicit ProcessInstallerLauncher(std::filesystem::path parent);
  Result<std::filesystem::path, Failure> stage(const std::string& bytes,
                                               std::string_view fileName) override;
  Result<Unit, Failure> start(const std::filesystem::path& installer) override;

 private:
  std::filesystem::path parent_;
};

}  // namespace parlette::services::linux_backend
