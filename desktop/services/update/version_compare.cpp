/*
 * Parses semantic-version text into SemVer and orders two versions by semantic-version precedence.
 * parseSemVer drops build metadata, splits off the pre-release part, and requires exactly three
 * numeric parts without leading zeros. compareSemVer compares the numbers, ranks a release above
 * its pre-releases, then compares pre-release identifiers one by one. Numeric identifiers are
 * compared by value and rank below alphanumeric ones.
 */
#include "services/update/version_compare.hpp"

#include <charconv>

namespace parlette::services {
namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Rejects leading zeros ("01") and values too large for unsigned long long, which from_chars
// reports as out of range; "0" alone is accepted.
std::optional<unsigned long long> numericPart(std::string_view s) {
  if (!isDigits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool isIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
  // Build metadata is cut first, so in "1.0.0+b-1" the dash is not taken for a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // Only the first dash splits; later ones stay inside identifiers, so "1.0.0-rc-1" has the
  // pre-release "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = numericPart(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    const auto dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    // All-digit identifiers must have no leading zero ("beta.01" fails), while "0a" is accepted as
    // alphanumeric.
    if (!isIdentifier(id) || (isDigits(id) && !numericPart(id))) return std::nullopt;
    v.prerelease.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre = pre.substr(dot + 1);
    // A trailing dot, as in "1.0.0-a.", fails; an empty middle identifier, as in "a..b", fails
    // isIdentifier.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = isDigits(x);
    const bool yn = isDigits(y);
    if (xn && yn) {
      // Numeric identifiers never have leading zeros, so a longer one is larger ("10" over "9"),
      // and equal lengths compare as text.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // With an equal common prefix, more identifiers rank higher: "alpha" < "alpha.1".
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace parlette::services
