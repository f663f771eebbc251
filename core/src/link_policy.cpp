/*
 * Decides which URLs count as the app's own pages, which may be opened outside it and which may be
 * downloaded. Each check first refuses white space, control characters and invalid UTF-8. It then
 * compares the scheme and the authority, meaning the text between "//" and the first '/', '?' or
 * '#'.
 */
#include "parlette/link_policy.hpp"

#include <string>

#include "parlette/text.hpp"

namespace parlette {

namespace {

std::string_view authorityOf(std::string_view afterSlashes) {
  return afterSlashes.substr(0, afterSlashes.find_first_of("/?#"));
}

bool isUsableDevOrigin(std::string_view dev) {
  constexpr std::string_view kPrefix = "http://";
  if (countChars(dev) < 8 || !dev.starts_with(kPrefix)) return false;
  // A usable dev origin is only a scheme and an authority: any path, query, fragment or userinfo
  // marker makes it unusable.
  if (dev.substr(kPrefix.size()).find_first_of("/?#@") != std::string_view::npos) return false;
  return !hasWhiteSpaceControlOrInvalid(dev);
}

}  // namespace

bool isAppUrl(std::string_view url, std::optional<std::string_view> devOrigin) {
  if (url.empty()) return false;
  if (url == "about:blank") return true;
  if (hasWhiteSpaceControlOrInvalid(url)) return false;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view authority = authorityOf(url.substr(sep + 3));
  if (authority.find('@') != std::string_view::npos) return false;

  const std::string scheme = asciiLower(url.substr(0, sep));
  const std::string host = asciiLower(authority);
  if (scheme == kAppLocalScheme && host == "localhost") return true;
  if ((scheme == "http" || scheme == "https") &&
      host == std::string(kAppLocalScheme) + ".localhost") {
    return true;
  }
  if (devOrigin && isUsableDevOrigin(*devOrigin)) {
    return asciiLower(*devOrigin) == scheme + "://" + host;
  }
  return false;
}

bool isAllowedExternalUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxExternalUrlBytes) return false;
  if (hasWhiteSpaceControlOrInvalid(url)) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  // A mailto needs a recipient, so "mailto:?subject=x" is refused.
  if (equalsIgnoreAsciiCase(scheme, "mailto")) return !rest.empty() && rest.front() != '?';
  if (equalsIgnoreAsciiCase(scheme, "https")) {
    if (!rest.starts_with("//")) return false;
    const std::string_view authority = authorityOf(rest.substr(2));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
  }
  return false;
}

bool isAllowedDownloadUrl(std::string_view url, std::optional<std::string_view> serverOrigin,
                          std::optional<std::string_view> devOrigin) {
  if (hasWhiteSpaceControlOrInvalid(url)) return false;
  constexpr std::string_view kBlob = "blob:";
  if (url.starts_with(kBlob)) return isAppUrl(url.substr(kBlob.size()), devOrigin);
  // An empty origin is no configuration at all; it must not admit every "/..." text.
  if (!serverOrigin || serverOrigin->empty()) return false;
  return url.size() > serverOrigin->size() && url.starts_with(*serverOrigin) &&
         url[serverOrigin->size()] == '/';
}

}  // namespace parlette
