#pragma once
// The update manifest: {"version", "notes", "pub_date", "url", "signature"} or the last two per
// platform under "platforms"["{target}-{arch}"].
#include <string>
#include <string_view>

#include "parlette/result.hpp"
#include "services/update/update_types.hpp"

namespace parlette::services {

struct FoundUpdate {
  std::string version;
  std::string notes;
  std::string pubDate;
  std::string url;
  std::string signature;
};

Result<FoundUpdate, UpdateError> parseManifest(std::string_view json, std::string_view platformKey);

}  // namespace parlette::services
