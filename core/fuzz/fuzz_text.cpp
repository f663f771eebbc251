/*
 * Checks the text helpers on raw bytes. Repair must yield valid UTF-8 that equals the input
 * exactly when the input was valid, with the same character count. Truncation must stay valid and
 * within the limit, and trimming must be idempotent.
 */
#include "fuzz_check.hpp"
#include "parlette/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlette;
  const auto in = fuzz::bytes(data, size);
  const std::string valid = toValidUtf8(in);
  FUZZ_CHECK(isValidUtf8(valid));
  FUZZ_CHECK(isValidUtf8(in) == (valid == in));
  FUZZ_CHECK(countChars(valid) == countChars(in));
  // This gives a limit from 0 to 16 that follows the input size, e.g. 20 bytes give 20 % 17 = 3.
  const std::size_t limit = size % 17;
  const std::string cut = truncateChars(in, limit);
  FUZZ_CHECK(isValidUtf8(cut) && countChars(cut) <= limit);
  // When the input already fits, the cut must equal the fully repaired text, so nothing is
  // dropped.
  if (countChars(in) <= limit) FUZZ_CHECK(cut == valid);
  const std::string_view trimmed = trimWhiteSpace(in);
  FUZZ_CHECK(trimWhiteSpace(trimmed) == trimmed);
  return 0;
}
