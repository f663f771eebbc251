#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.2", build metadata ignored), for "is it newer".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlette::services {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // empty: a release
};

std::optional<SemVer> parseSemVer(std::string_view text);
// <0, 0, >0 by semantic-version precedence.
int compareSemVer(const SemVer& a, const SemVer& b);

}  // namespace parlette::services
