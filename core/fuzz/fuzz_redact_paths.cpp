#include "fuzz_check.hpp"
#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  bool hasHome = false;
  const auto [text, home] = fuzz::splitAtNul(fuzz::bytes(data, size), hasHome);
  const std::string out =
      redactPaths(text, hasHome ? std::optional<std::string_view>(home) : std::nullopt);
  // Replacements fall on character boundaries: valid text stays valid.
  if (isValidUtf8(text) && (!hasHome || isValidUtf8(home))) FUZZ_CHECK(isValidUtf8(out));
  // Without a home folder and without a user-folder mark nothing changes.
  const std::string lower = asciiLower(text);
  if (!hasHome && lower.find("/users/") == std::string::npos &&
      lower.find("/home/") == std::string::npos && lower.find("\\users\\") == std::string::npos) {
    FUZZ_CHECK(out == text);
  }
  // Only "<user>" and "~" are ever inserted.
  if (!hasHome && out != text) FUZZ_CHECK(out.find("<user>") != std::string::npos);
  const std::string location = locationText(text, 1, 2, std::nullopt);
  FUZZ_CHECK(location.ends_with(":1:2"));
  return 0;
}
