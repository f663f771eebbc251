/*
 * Splits the input at its first NUL into a URL and an optional development origin, then checks two
 * invariants of isAppUrl. Any accepted URL other than "about:blank" must have no white space,
 * controls or invalid bytes, and must contain "://". With no development origin, it must also
 * start, case-insensitively, with one of the three fixed app origins.
 */
#include "fuzz_check.hpp"
#include "parlette/link_policy.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  bool hasDev = false;
  const auto [url, dev] = fuzz::splitAtNul(fuzz::bytes(data, size), hasDev);
  const bool allowed = isAppUrl(url, hasDev ? std::optional<std::string_view>(dev) : std::nullopt);
  if (allowed && url != "about:blank") {
    FUZZ_CHECK(!hasWhiteSpaceControlOrInvalid(url));
    FUZZ_CHECK(url.find("://") != std::string_view::npos);
  }
  // Without a development origin only the fixed app origins pass.
  if (isAppUrl(url) && url != "about:blank") {
    const std::string lower = asciiLower(url);
    FUZZ_CHECK(lower.starts_with("parlette-app://localhost") ||
               lower.starts_with("http://parlette-app.localhost") ||
               lower.starts_with("https://parlette-app.localhost"));
  }
  return 0;
}
