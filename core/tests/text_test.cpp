/*
 * Tests the UTF-8 helpers. Repair replaces each maximal ill-formed subpart with one U+FFFD, and
 * validation agrees with it. Truncation counts characters, including the ellipsis. Trimming
 * removes the Unicode White_Space characters and nothing else, and letters and digits of any
 * script are recognized.
 */
#include "parlette/text.hpp"

#include <gtest/gtest.h>

namespace parlette {
namespace {

TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
  const std::string r = "\uFFFD";
  // A valid prefix that is cut off is one subpart: F0 9F 98 gives one U+FFFD. E0 80 80 gives
  // three, because 80 cannot follow E0 and each byte stands alone.
  const Case cases[] = {
      {"plain", "plain", true},
      {"caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600", true},
      {"\xC0\x80", r + r, false},                  // overlong NUL
      {"\xE0\x80\x80", r + r + r, false},          // overlong
      {"\xED\xA0\x80", r + r + r, false},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, false},  // above U+10FFFF
      {"\xF0\x9F\x98", r, false},                  // cut-off 4-byte sequence: one subpart
      {"a\xF0\x9F\x98"
       "b",
       "a" + r + "b", false},
      {"\xE2\x82", r, false},
      {"\x80\xBF", r + r, false},  // stray continuation bytes
      {"\xFF", r, false},
      {"\xF5\x80", r + r, false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(toValidUtf8(c.in), c.out) << c.in;
    // Repaired output must always validate; an embedded NUL is kept as a valid character.
    EXPECT_TRUE(isValidUtf8(toValidUtf8(c.in)));
  }
}

TEST(Utf8, TruncatesByCharactersWithEllipsis) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The ellipsis counts toward the limit: "abcdefg" with limit 6 gives five letters plus "…".
  // Limit 1 leaves only "…", and limit 0 leaves nothing. An ill-formed byte is repaired before
  // counting.
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\u2026"},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
      {"\U0001F600\U0001F600\U0001F600", 2, "\U0001F600\u2026"},  // never splits a scalar
      {"abc", 1, "\u2026"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"ab\xFF", 3, "ab\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string got = truncateChars(c.in, c.limit);
    EXPECT_EQ(got, c.out) << c.in << " / " << c.limit;
    EXPECT_LE(countChars(got), c.limit);
  }
}

TEST(Utf8, TrimsExactlyTheWhiteSpaceSet) {
  const std::string ws[] = {" ",      "\t",     "\n",     "\v",     "\f",     "\r",
                            "\u0085", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028",
                            "\u2029", "\u202f", "\u205f", "\u3000"};
  for (const auto& w : ws) {
    std::string padded = w;
    padded.append("x").append(w);
    // Checks the character on both ends, including multi-byte ones such as U+3000.
    EXPECT_EQ(trimWhiteSpace(padded), "x") << w;
  }
  // Invisible but not white space: the zero-width space, the BOM, U+180E; and ill-formed bytes.
  const std::string kept[] = {"\u200b", "\ufeff", "\u180e", "\xC2", "\xFF"};
  for (const auto& k : kept) {
    EXPECT_EQ(trimWhiteSpace(" " + k + " "), k);
  }
  EXPECT_EQ(trimWhiteSpace(" \u3000 "), "");
  // trimStartWhiteSpace leaves trailing white space in place.
  EXPECT_EQ(trimStartWhiteSpace("\u00a0 a b "), "a b ");
}

TEST(Utf8, LettersAndDigitsOfAnyScript) {
  // Digits from other number categories count too: Arabic-Indic three and superscript two. The
  // ellipsis, NBSP and emoji do not.
  const char32_t yes[] = {U'a', U'Z', U'7', U'\u00e9', U'\u0416', U'\u4e2d', U'\u0663', U'\u00b2'};
  const char32_t no[] = {U'-', U'_', U' ', U'/', U'\u00a0', U'\u2026', U'\u3000', U'\U0001F600'};
  for (char32_t c : yes) EXPECT_TRUE(isLetterOrDigit(c)) << static_cast<unsigned>(c);
  for (char32_t c : no) EXPECT_FALSE(isLetterOrDigit(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace parlette
