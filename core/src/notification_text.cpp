/*
 * Prepares text for notifications and the tray. It strips invisible characters, collapses white
 * space and caps length with an ellipsis, and it picks Korean or English wording from the first
 * preferred language.
 */
#include "parlette/notification_text.hpp"

#include "parlette/text.hpp"

namespace parlette {
namespace {

// Formatting and other zero-width characters that would let a sender hide or reorder text.
bool isInvisible(char32_t c) {
  // These control characters count as white space, so they are left for the collapsing step rather
  // than dropped here.
  const bool whitespaceControl =
      c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085';
  if (isControl(c) && !whitespaceControl) return true;
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

std::string cleanNotificationText(std::string_view text, std::size_t maxChars) {
  std::u32string kept;
  kept.reserve(text.size());
  bool pendingSpace = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedScalar d = decodeUtf8At(text, pos);
    pos += d.length;
    if (isInvisible(d.scalar)) continue;
    if (isWhiteSpace(d.scalar)) {
      // White space before the first kept character sets no pending space. A pending space is only
      // written before a later kept character, so trailing white space vanishes.
      pendingSpace = !kept.empty();
      continue;
    }
    if (pendingSpace) kept.push_back(U' ');
    pendingSpace = false;
    kept.push_back(d.scalar);
  }
  if (kept.size() > maxChars) {
    // The ellipsis counts toward the limit. With maxChars 5, "hello world" becomes "hell…". A
    // limit of zero yields an empty string.
    kept.resize(maxChars == 0 ? 0 : maxChars - 1);
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();
    if (maxChars > 0) kept.push_back(U'\u2026');
  }
  std::string out;
  out.reserve(kept.size() + 8);
  for (const char32_t c : kept) appendUtf8(out, c);
  return out;
}

std::string unreadLabel(bool korean, std::uint32_t count) {
  if (count == 0) return std::string(kProductName);
  const std::string n = count >= 100 ? std::string("99+") : std::to_string(count);
  if (korean) return std::string(kProductName) + " \u2014 \uC548 \uC77D\uC74C " + n;
  return std::string(kProductName) + " \u2014 " + n + " unread";
}

bool prefersKorean(std::span<const std::string> preferredLanguages) {
  if (preferredLanguages.empty()) return false;
  const std::string_view first = preferredLanguages.front();
  // Only the primary subtag of the first entry counts, so "ko-KR" and "ko_KR.UTF-8" select Korean
  // while "kok" does not.
  const std::string_view primary = first.substr(0, first.find_first_of("-_."));
  return primary.size() == 2 && equalsIgnoreAsciiCase(primary, "ko");
}

TrayTexts trayTexts(bool korean) {
  if (korean) return {"Parlette \uC5F4\uAE30", "\uC885\uB8CC"};
  return {"Open Parlette", "Quit"};
}

}  // namespace parlette
