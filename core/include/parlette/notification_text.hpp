#pragma once
// Texts the shell shows natively: cleaned notification texts and the unread label of the tray.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlette {

inline constexpr std::size_t kNotificationTitleMaxChars = 80;
inline constexpr std::size_t kNotificationBodyMaxChars = 240;
inline constexpr std::string_view kProductName = "Parlette";

// Drops invisible characters, folds white-space runs into one inner space, cuts to `maxChars`
// with a final "…". Ill-formed UTF-8 becomes U+FFFD.
std::string cleanNotificationText(std::string_view text, std::size_t maxChars);

// "Parlette", "Parlette — 5 unread" / "Parlette — 안 읽음 5", "99+" from 100 on.
std::string unreadLabel(bool korean, std::uint32_t count);

// True when the first preferred language name has the two-letter primary subtag "ko".
bool prefersKorean(std::span<const std::string> preferredLanguages);

struct TrayTexts {
  std::string open;
  std::string quit;
};
TrayTexts trayTexts(bool korean);

}  // namespace parlette
