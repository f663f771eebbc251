#pragma once
// UTF-8 helpers. Every function is total: invalid UTF-8 never crashes; how each one treats it is
// stated below. Limits are counted in Unicode scalar values ("characters").
#include <cstddef>
#include <string>
#include <string_view>

namespace parlette {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Replaces each ill-formed sequence (maximal subpart) by U+FFFD; valid input comes back unchanged.
std::string toValidUtf8(std::string_view bytes);

// Decodes the scalar starting at `pos`; on an ill-formed sequence answers U+FFFD and the length of
// the maximal subpart (at least 1), so a loop over any bytes always advances.
struct DecodedScalar {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
DecodedScalar decodeUtf8At(std::string_view bytes, std::size_t pos);

void appendUtf8(std::string& out, char32_t scalar);

// Scalars in the text; each ill-formed sequence counts as one.
std::size_t countChars(std::string_view text);

// Unicode White_Space: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool isWhiteSpace(char32_t c);
// U+0000-U+001F and U+007F-U+009F.
bool isControl(char32_t c);
// A letter or digit of any script (general categories L* and N*).
bool isLetterOrDigit(char32_t c);

// Trims Unicode white space at both ends. Ill-formed bytes are not white space and stay.
std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimStartWhiteSpace(std::string_view text);

// True when the text holds white space or a control character, or is not valid UTF-8.
bool hasWhiteSpaceControlOrInvalid(std::string_view text);

// A text of at most `limit` characters comes back unchanged (made valid); a longer one becomes
// its first limit - 1 characters followed by "…", exactly `limit` characters. Never splits a
// scalar. Ill-formed input is first made valid with toValidUtf8. limit 0 gives "".
std::string truncateChars(std::string_view text, std::size_t limit);

// ASCII-only case helpers.
std::string asciiLower(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace parlette
