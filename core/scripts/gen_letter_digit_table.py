#!/usr/bin/env python3
"""Regenerates core/src/letter_digit_table.cpp from Python's Unicode character database."""
import os
import unicodedata

ranges, start = [], None
for cp in range(0x80, 0x110000):
    ok = unicodedata.category(chr(cp))[0] in "LN"
    if ok and start is None:
        start = cp
    if not ok and start is not None:
        ranges.append((start, cp - 1))
        start = None
if start is not None:
    ranges.append((start, 0x10FFFF))

rows = []
for i in range(0, len(ranges), 4):
    rows.append("    " + ", ".join("{0x%X, 0x%X}" % r for r in ranges[i:i + 4]) + ",")

out = f"""// Generated from the Unicode {unicodedata.unidata_version} character database: the ranges of non-ASCII code points whose
// general category is a letter (L*) or a number (N*).
#include "letter_digit_table.hpp"

namespace parlette::detail {{

const CodeRange kLetterDigitRanges[] = {{
{chr(10).join(rows)}
}};
const std::size_t kLetterDigitRangeCount = sizeof(kLetterDigitRanges) / sizeof(kLetterDigitRanges[0]);

}}  // namespace parlette::detail
"""
path = os.path.join(os.path.dirname(__file__), "..", "src", "letter_digit_table.cpp")
with open(path, "w") as f:
    f.write(out)
print(f"{len(ranges)} ranges; run clang-format on the result")
