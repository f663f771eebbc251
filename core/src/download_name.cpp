/*
 * Turns a suggested download name into one to save under. sanitizeDownloadName keeps only the last
 * path piece and drops forbidden, control and invisible characters. It then trims dots and white
 * space at both ends, shortens to kMaxDownloadNameChars and puts "_" before reserved device names,
 * falling back to kFallbackDownloadName when nothing is left. uniqueDownloadName then tries " (n)"
 * before the extension until a name is free in the folder.
 */
#include "parlette/download_name.hpp"

#include <array>
#include <system_error>

#include "parlette/text.hpp"

namespace parlette {

namespace {

bool isRemovedChar(char32_t c) {
  switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      break;
  }
  if (isControl(c)) return true;
  // Invisible format characters: zero-width, direction marks and overrides, word joiners, BOM.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isTrimmedAtEnds(char32_t c) { return c == U'.' || isWhiteSpace(c); }

// Byte offset just after the first `n` characters of valid UTF-8.
std::size_t prefixBytes(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decodeUtf8At(text, pos).length;
  return pos;
}

// Cuts after the last character that is neither "." nor white space; "a. ." gives "a". Ill-formed
// bytes decode to U+FFFD and are kept.
std::string_view trimEnd(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = decodeUtf8At(text, i);
    i += d.length;
    if (!isTrimmedAtEnds(d.scalar)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trimStart(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto d = decodeUtf8At(text, start);
    if (!isTrimmedAtEnds(d.scalar)) break;
    start += d.length;
  }
  return text.substr(start);
}

// When the extension is short enough it is kept whole and only the stem is cut, with the stem's
// trailing dots and spaces trimmed. Otherwise the whole name is cut.
std::string shorten(std::string_view name) {
  if (countChars(name) <= kMaxDownloadNameChars) return std::string(name);
  const NameParts parts = splitExtension(name);
  const std::size_t extChars = countChars(parts.extension);
  if (!parts.extension.empty() && extChars <= kMaxKeptExtensionChars) {
    const std::string_view stem =
        parts.stem.substr(0, prefixBytes(parts.stem, kMaxDownloadNameChars - extChars));
    return std::string(trimEnd(stem)) + std::string(parts.extension);
  }
  return std::string(trimEnd(name.substr(0, prefixBytes(name, kMaxDownloadNameChars))));
}

// Checks the part before the first dot, upper-cased in ASCII: "con.txt" and "Com1.log" are
// reserved, "COM0" is not.
bool isReservedDeviceName(std::string_view name) {
  std::string head(name.substr(0, name.find('.')));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto reserved : kPlain) {
    if (head == reserved) return true;
  }
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) &&
         head[3] >= '1' && head[3] <= '9';
}

}  // namespace

NameParts splitExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot is no extension, so ".bashrc" keeps its name whole; "a.tar.gz" splits into
  // "a.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string sanitizeDownloadName(std::optional<std::string_view> suggested) {
  const std::string valid = toValidUtf8(suggested.value_or(std::string_view{}));
  // Both "/" and "\" count as separators, so "x\y/z.txt" leaves "z.txt".
  const std::string_view last = std::string_view(valid).substr(
      valid.find_last_of("/\\") == std::string::npos ? 0 : valid.find_last_of("/\\") + 1);

  std::string kept;
  kept.reserve(last.size());
  for (std::size_t i = 0; i < last.size();) {
    const auto d = decodeUtf8At(last, i);
    if (!isRemovedChar(d.scalar)) kept.append(last.substr(i, d.length));
    i += d.length;
  }

  std::string name(trimEnd(trimStart(kept)));
  if (name.empty()) return std::string(kFallbackDownloadName);
  name = shorten(name);
  if (isReservedDeviceName(name)) {
    // The prefix may push a name of the longest length one over; shortening again keeps the
    // limit, and the "_" in front means the result is no device name and sanitizes to itself.
    name = shorten("_" + name);
  }
  return name;
}

std::optional<std::string> uniqueDownloadName(const std::filesystem::path& folder,
                                              std::string_view safeName) {
  const auto isFree = [&](const std::string& candidate) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(folder / candidate, ec);
    // Anything but a clear "not there" (including an error) counts as taken: never overwrite.
    return status.type() == std::filesystem::file_type::not_found;
  };
  const std::string name(safeName);
  if (isFree(name)) return name;
  const NameParts parts = splitExtension(safeName);
  // Example: "a.txt" is tried as "a (1).txt", "a (2).txt" and so on, up to kMaxCollisionSuffix,
  // then nullopt.
  for (int n = 1; n <= kMaxCollisionSuffix; ++n) {
    std::string candidate = std::string(parts.stem) + " (" + std::to_string(n) + ")";
    candidate += parts.extension;
    if (isFree(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace parlette
