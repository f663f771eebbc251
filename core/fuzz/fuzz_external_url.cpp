#include "fuzz_check.hpp"
#include "parlette/link_policy.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto url = fuzz::bytes(data, size);
  if (!isAllowedExternalUrl(url)) return 0;
  FUZZ_CHECK(!url.empty() && url.size() <= kMaxExternalUrlBytes);
  FUZZ_CHECK(!hasWhiteSpaceControlOrInvalid(url));
  const std::string lower = asciiLower(url);
  FUZZ_CHECK(lower.starts_with("https://") || lower.starts_with("mailto:"));
  if (lower.starts_with("https://")) {
    const std::string_view rest = url.substr(8);
    FUZZ_CHECK(rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos);
  }
  return 0;
}
