/*
 * Sanitizes raw bytes as a download name. The result must be non-empty, valid UTF-8 and at most
 * kMaxDownloadNameChars characters. It must contain no path or reserved punctuation, must not be
 * "." or "..", must not start with white space or a dot, and must be unchanged by a second pass.
 */
#include "fuzz_check.hpp"
#include "parlette/download_name.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const std::string name = sanitizeDownloadName(fuzz::bytes(data, size));
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(isValidUtf8(name));
  FUZZ_CHECK(countChars(name) <= kMaxDownloadNameChars);
  FUZZ_CHECK(name.find_first_of("/\\<>:\"|?*") == std::string::npos);
  FUZZ_CHECK(name != "." && name != "..");
  // Decoding at offset 0 is sound only because the non-empty check above has already passed.
  const auto first = decodeUtf8At(name, 0);
  FUZZ_CHECK(first.valid && !isWhiteSpace(first.scalar) && first.scalar != U'.');
  FUZZ_CHECK(sanitizeDownloadName(name) == name);  // sanitizing a sanitized name changes nothing
  return 0;
}
