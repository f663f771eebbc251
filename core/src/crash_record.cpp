// Crash record fields, the spool and marker line formats, and reports: pure text work.
#include <charconv>

#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

namespace parlette {

namespace {

// Word characters are "-", ".", "_" and letters or digits of any script.
bool isWordChar(char32_t c) { return c == U'-' || c == U'.' || c == U'_' || isLetterOrDigit(c); }

// Invalid bytes and positions past the end count as non-word.
bool wordCharAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const auto d = decodeUtf8At(text, pos);
  return d.valid && isWordChar(d.scalar);
}

// The character that ends right before `pos`, if it is a whole, valid one.
bool wordCharBefore(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  // Walks back over at most three continuation bytes (10xxxxxx) to find a lead byte. Example: "é"
  // is C3 A9; from pos just after A9, start stops at C3, decodes 2 bytes, and 2 equals pos -
  // start.
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto d = decodeUtf8At(text, start);
  return d.valid && start + d.length == pos && isWordChar(d.scalar);
}

// Replaces each exact, case-sensitive occurrence of home with "~", unless a word character
// follows, which means a longer name continues. Example: home "/home/u" turns "/home/u/a.txt" into
// "~/a.txt" but leaves "/home/u2" alone.
std::string replaceHome(std::string_view text, std::string_view home) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(home, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    const std::size_t after = hit + home.size();
    if (wordCharAt(text, after)) {
      out.append(home);
    } else {
      out += '~';
    }
    // The scan resumes after the match, so matches never overlap.
    pos = after;
  }
  out.append(text.substr(pos));
  return out;
}

bool isUnixUserTerminator(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U',':
    case U'/':
    case U':':
    case U';':
    case U'\\':
    case U']':
    case U'`':
    case U'}':
      return true;
    default:
      return isWhiteSpace(c);
  }
}

// Windows user names may hold spaces and punctuation, so fewer characters end them than on Unix.
bool isWindowsUserTerminator(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'/' || c == U'\\' || c == U'`' || c == U'\n';
}

// Finds the marks case-insensitively through an ASCII-lowered copy whose byte offsets match the
// original. The mark keeps its original case, and the name after it becomes "<user>". Example:
// "C:\Users\a b\x" gives "C:\Users\<user>\x".
std::string replaceUserFolders(std::string_view text) {
  static constexpr std::string_view kMarks[] = {"/users/", "/home/", "\\users\\"};
  const std::string lower = asciiLower(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string::npos;
    std::size_t which = 0;
    for (std::size_t m = 0; m < std::size(kMarks); ++m) {
      const std::size_t hit = lower.find(kMarks[m], pos);
      // The strict "<" makes the earliest hit win, and on a tie the lower mark index.
      if (hit < best) {
        best = hit;
        which = m;
      }
    }
    if (best == std::string::npos) break;
    const std::size_t markEnd = best + kMarks[which].size();
    out.append(text.substr(pos, markEnd - pos));
    pos = markEnd;
    // A mark glued to a word, as in "src/home/ab", is not a user folder: the mark is kept and the
    // name stays as ordinary text.
    if (wordCharBefore(text, best)) continue;
    const bool windows = which == 2;
    std::size_t end = pos;
    while (end < text.size()) {
      const auto d = decodeUtf8At(text, end);
      // Ill-formed bytes never end a name; they are replaced along with it.
      if (d.valid &&
          (windows ? isWindowsUserTerminator(d.scalar) : isUnixUserTerminator(d.scalar))) {
        break;
      }
      end += d.length;
    }
    // An empty name, as in "/home//", inserts nothing.
    if (end > pos) out += "<user>";
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal unsigned 64-bit with an optional leading "+".
std::optional<std::uint64_t> parseU64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// n tabs give n + 1 fields, empty ones included; "" gives one empty field.
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::string clip(std::string_view text, bool keepNewlines, std::size_t limit) {
  return truncateChars(cleanField(text, keepNewlines), limit);
}

}  // namespace

// Ill-formed bytes become U+FFFD, and tabs become spaces. Newlines become spaces unless kept.
// Other control characters, including "\r", are dropped. Example: "a\tb\r\nc" without keepNewlines
// gives "a b c".
std::string cleanField(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decodeUtf8At(text, i);
    if (!d.valid) {
      appendUtf8(out, kReplacementChar);
    } else if (d.scalar == U'\t' || (d.scalar == U'\n' && !keepNewlines)) {
      out += ' ';
    } else if (d.scalar == U'\n' || !isControl(d.scalar)) {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

// Trailing separators are stripped from home, and home is used only when it is longer than two
// bytes and holds a separator, so "/" or "C:" never match everywhere. The user-folder rule then
// runs over the result.
std::string redactPaths(std::string_view text, std::optional<std::string_view> home) {
  std::string current(text);
  if (home) {
    std::string_view h = *home;
    while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.remove_suffix(1);
    if (h.size() > 2 && h.find_first_of("/\\") != std::string_view::npos) {
      current = replaceHome(current, h);
    }
  }
  return replaceUserFolders(current);
}

// "%" is escaped too, so decoding stays unambiguous. Tabs and line breaks are escaped so a field
// can never split the tab-separated line.
std::string escapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Accepts any %XX in either hex case, not only the four that escapeField makes. Example: "%4" at
// the end fails because i + 2 reaches the size.
std::optional<std::string> unescapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // The decoded bytes must be valid UTF-8, so "%FF" alone is rejected.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

// Keeps the last three non-empty path pieces after redaction, joined by "/". Example:
// "/home/ab/src/app/main.rs", 10, 5 gives "src/app/main.rs:10:5".
std::string locationText(std::string_view file, std::uint32_t line, std::uint32_t column,
                         std::optional<std::string_view> home) {
  const std::string redacted = redactPaths(file, home);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  const std::string_view r = redacted;
  // "<=" lets the piece after the last separator be taken; the loop ends when start reaches size +
  // 1.
  while (start <= r.size()) {
    std::size_t sep = r.find_first_of("/\\", start);
    if (sep == std::string_view::npos) sep = r.size();
    if (sep > start) pieces.push_back(r.substr(start, sep - start));
    start = sep + 1;
  }
  std::string out;
  const std::size_t first = pieces.size() > 3 ? pieces.size() - 3 : 0;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i > first) out += '/';
    out.append(pieces[i]);
  }
  out += ':' + std::to_string(line) + ':' + std::to_string(column);
  return out;
}

// Nine tab-separated fields: "v1", atMs, six escaped fields and ".". A line cut short lacks the
// final "." and fails to parse.
std::string formatSpoolLine(const CrashRecord& r) {
  std::string line = "v1\t" + std::to_string(r.atMs);
  for (const std::string* field :
       {&r.version, &r.os, &r.thread, &r.location, &r.message, &r.stack}) {
    line += '\t';
    line += escapeField(*field);
  }
  line += "\t.\n";
  return line;
}

std::optional<CrashRecord> parseSpoolLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto f = splitTabs(line);
  // Exactly nine fields with the version tag and the terminator, otherwise the line is skipped.
  if (f.size() != 9 || f[0] != "v1" || f[8] != ".") return std::nullopt;
  const auto atMs = parseU64(f[1]);
  if (!atMs) return std::nullopt;
  CrashRecord record;
  record.atMs = *atMs;
  std::string* targets[] = {&record.version,  &record.os,      &record.thread,
                            &record.location, &record.message, &record.stack};
  for (std::size_t i = 0; i < std::size(targets); ++i) {
    auto value = unescapeField(f[i + 2]);
    if (!value) return std::nullopt;
    *targets[i] = std::move(*value);
  }
  return record;
}

std::string formatMarkerLine(const RunMarker& m) {
  return "m1\t" + std::to_string(m.startedAtMs) + '\t' + std::to_string(m.aliveAtMs) + '\t' +
         escapeField(m.version) + '\t' + escapeField(m.os) + "\t.\n";
}

std::optional<RunMarker> parseMarkerLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  const auto f = splitTabs(text);
  if (f.size() != 6 || f[0] != "m1" || f[5] != ".") return std::nullopt;
  const auto started = parseU64(f[1]);
  const auto alive = parseU64(f[2]);
  auto version = unescapeField(f[3]);
  auto os = unescapeField(f[4]);
  if (!started || !alive || !version || !os) return std::nullopt;
  return RunMarker{*started, *alive, std::move(*version), std::move(*os)};
}

// The location sentinel alone tells an unclean-exit record from a panic.
CrashReport toCrashReport(const CrashRecord& r) {
  const bool unclean = r.location == kUncleanExitLocation;
  std::string header = unclean ? "native unclean exit " + r.version + " (" + r.os + ")"
                               : "native panic " + r.version + " (" + r.os + ") thread '" +
                                     r.thread + "' at " + r.location;
  if (!r.stack.empty()) header += "\n" + r.stack;
  return CrashReport{unclean ? "UncleanExit" : "NativePanic", r.message, std::move(header), r.atMs};
}

// Text is made valid first, and unparsable lines are skipped. Duplicates by message and location
// keep their first occurrence. Only the last kMaxCrashReports distinct records become reports;
// with five distinct records and a limit of 3, the third to fifth remain.
std::vector<CrashReport> reportsFromSpool(std::string_view bytes) {
  const std::string text = toValidUtf8(bytes);
  std::vector<CrashRecord> kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto record = parseSpoolLine(std::string_view(text).substr(start, end - start));
    // Moves past the newline even for a final line without one, which ends the loop.
    start = end + 1;
    if (!record) continue;
    bool seen = false;
    for (const auto& k : kept) {
      if (k.message == record->message && k.location == record->location) {
        seen = true;
        break;
      }
    }
    if (!seen) kept.push_back(std::move(*record));
  }
  const std::size_t first = kept.size() > kMaxCrashReports ? kept.size() - kMaxCrashReports : 0;
  std::vector<CrashReport> reports;
  for (std::size_t i = first; i < kept.size(); ++i) reports.push_back(toCrashReport(kept[i]));
  return reports;
}

// Both spans are whole seconds, clamped to 0 if the clock went back. Example: started 1000, alive
// 61000, now 181000 give "ran about 60s; last alive about 120s".
CrashRecord uncleanExitRecord(const RunMarker& previous, std::uint64_t nowMs) {
  const std::uint64_t ran = previous.aliveAtMs > previous.startedAtMs
                                ? (previous.aliveAtMs - previous.startedAtMs) / 1000
                                : 0;
  const std::uint64_t gap = nowMs > previous.aliveAtMs ? (nowMs - previous.aliveAtMs) / 1000 : 0;
  CrashRecord r;
  r.version = clip(previous.version, false, kMaxShortFieldChars);
  r.os = clip(previous.os, false, kMaxShortFieldChars);
  r.thread = "<none>";
  r.location = std::string(kUncleanExitLocation);
  r.message = clip("the previous run of " + previous.version + " ended without a clean shutdown",
                   false, kMaxMessageChars);
  r.stack = "ran about " + std::to_string(ran) + "s; last alive about " + std::to_string(gap) +
            "s before this start";
  r.atMs = nowMs;
  return r;
}

// An empty file name gives "<unknown>". Message and stack keep their newlines; the other fields
// turn them into spaces.
CrashRecord panicRecord(const PanicInfo& info, const PanicHookSettings& settings) {
  const std::optional<std::string_view> home =
      settings.home ? std::optional<std::string_view>(*settings.home) : std::nullopt;
  CrashRecord r;
  r.version = clip(settings.version, false, kMaxShortFieldChars);
  r.os = clip(settings.os, false, kMaxShortFieldChars);
  r.thread = clip(info.thread, false, kMaxShortFieldChars);
  r.location = info.file.empty() ? std::string("<unknown>")
                                 : clip(locationText(info.file, info.line, info.column, home),
                                        false, kMaxLocationChars);
  r.message = clip(redactPaths(info.message, home), true, kMaxMessageChars);
  r.stack = clip(redactPaths(info.stack, home), true, kMaxStackChars);
  r.atMs = info.atMs;
  return r;
}

}  // namespace parlette
