/*
 * Splits the input at its first NUL into a URL and an optional server origin, and checks every URL
 * that isAllowedDownloadUrl accepts without a development origin. Such a URL must be clean, and
 * must be either a blob of an app URL or a path under the server origin.
 */
#include "fuzz_check.hpp"
#include "parlette/link_policy.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  bool hasServer = false;
  const auto [url, server] = fuzz::splitAtNul(fuzz::bytes(data, size), hasServer);
  const auto serverOrigin = hasServer ? std::optional<std::string_view>(server) : std::nullopt;
  if (!isAllowedDownloadUrl(url, serverOrigin, std::nullopt)) return 0;
  FUZZ_CHECK(!hasWhiteSpaceControlOrInvalid(url));
  if (url.starts_with("blob:")) {
    FUZZ_CHECK(isAppUrl(url.substr(5)));
  } else {
    FUZZ_CHECK(hasServer && !server.empty() && url.starts_with(server) &&
               url.size() > server.size() && url[server.size()] == '/');
  }
  return 0;
}
