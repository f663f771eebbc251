/*
 * Declares the code point ranges that isLetterOrDigit binary-searches for non-ASCII letters and
 * digits.
 */
#pragma once
#include <cstddef>

namespace parlette::detail {

struct CodeRange {
  char32_t first;
  char32_t last;
};
// Sorted, non-overlapping.
extern const CodeRange kLetterDigitRanges[];
extern const std::size_t kLetterDigitRangeCount;

}  // namespace parlette::detail
