/*
 * Shared UTF-8 handling and character classes. decodeUtf8At is the one decoder: validation,
 * repair, counting, trimming and truncation all walk text by calling it and advancing by its
 * length, so they agree on where each character and each ill-formed run begins. Case folding
 * touches ASCII letters only.
 */
#include "parlette/text.hpp"

#include <algorithm>

#include "letter_digit_table.hpp"

namespace parlette {

namespace {

bool inRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// Requires pos < bytes.size(). Ill-formed input yields U+FFFD with a length of at least 1, so
// every caller makes progress.
DecodedScalar decodeUtf8At(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
  const std::size_t avail = bytes.size() - pos;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  // Leads 0xC0 and 0xC1 could only encode overlong ASCII, so two-byte leads start at 0xC2. Stray
  // continuation bytes and leads from 0xF5 upward take the else branch as one invalid byte.
  if (inRange(b0, 0xC2, 0xDF)) {
    need = 1;
    value = b0 & 0x1Fu;
  } else if (inRange(b0, 0xE0, 0xEF)) {
    need = 2;
    value = b0 & 0x0Fu;
    // Narrowing the first continuation byte's range rules out overlong forms. After lead 0xE0 that
    // byte must be at least 0xA0, so E0 80 80 is refused at its second byte.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (inRange(b0, 0xF0, 0xF4)) {
    need = 3;
    value = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementChar, 1, false};
  }
  // Maximal subpart: stop at the first byte that cannot continue the sequence.
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end of input consumes only the bytes present: "\xE2\x82" at the
    // end gives U+FFFD with length 2.
    if (i >= avail) return {kReplacementChar, i, false};
    const unsigned char b = at(i);
    const bool ok = i == 1 ? inRange(b, lo, hi) : inRange(b, 0x80, 0xBF);
    // The offending byte is not consumed, so it is decoded again as the start of the next
    // character.
    if (!ok) return {kReplacementChar, i, false};
    value = (value << 6) | (b & 0x3Fu);
  }
  return {value, need + 1, true};
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decodeUtf8At(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string toValidUtf8(std::string_view bytes) {
  // Valid input is copied as is. Otherwise each ill-formed run that decodeUtf8At reports becomes a
  // single U+FFFD.
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto d = decodeUtf8At(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      appendUtf8(out, kReplacementChar);
    }
    i += d.length;
  }
  return out;
}

std::size_t countChars(std::string_view text) {
  std::size_t n = 0;
  // An ill-formed run counts as one character, matching the length toValidUtf8 would produce.
  for (std::size_t i = 0; i < text.size(); ++n) i += decodeUtf8At(text, i).length;
  return n;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool isLetterOrDigit(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  const auto* begin = detail::kLetterDigitRanges;
  const auto* end = begin + detail::kLetterDigitRangeCount;
  // The search finds the first range starting above c. Because the table is sorted and
  // non-overlapping, only the range just before it can contain c.
  const auto* it = std::upper_bound(
      begin, end, c, [](char32_t v, const detail::CodeRange& r) { return v < r.first; });
  return it != begin && c <= (it - 1)->last;
}

std::string_view trimStartWhiteSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto d = decodeUtf8At(text, start);
    // Invalid bytes stop the scan, so they are kept rather than trimmed.
    if (!d.valid || !isWhiteSpace(d.scalar)) break;
    start += d.length;
  }
  return text.substr(start);
}

std::string_view trimWhiteSpace(std::string_view input) {
  const std::string_view text = trimStartWhiteSpace(input);
  // Scan forward to find where the trailing white space begins: UTF-8 is not safe to walk backwards
  // through ill-formed bytes.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decodeUtf8At(text, i);
    i += d.length;
    if (!d.valid || !isWhiteSpace(d.scalar)) end = i;
  }
  return text.substr(0, end);
}

bool hasWhiteSpaceControlOrInvalid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decodeUtf8At(text, i);
    if (!d.valid || isWhiteSpace(d.scalar) || isControl(d.scalar)) return true;
    i += d.length;
  }
  return false;
}

std::string truncateChars(std::string_view text, std::size_t limit) {
  std::string valid = toValidUtf8(text);
  if (countChars(valid) <= limit) return valid;
  if (limit == 0) return {};
  std::size_t pos = 0;
  // One character of the limit is spent on the ellipsis: limit 3 on "abcdef" keeps "ab" and
  // appends "…".
  for (std::size_t n = 0; n + 1 < limit; ++n) pos += decodeUtf8At(valid, pos).length;
  valid.resize(pos);
  valid += "\u2026";
  return valid;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only ASCII letters fold, so byte lengths must match and non-ASCII bytes must be identical.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace parlette
