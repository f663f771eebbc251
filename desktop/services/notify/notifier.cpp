/*
 * Applies the shell's rules for notifications, the unread badge and the tray tooltip, passing the
 * desktop work to a NotifyBackend. show cleans and bounds the texts and keeps only conversation
 * links, in canonical form. Once a notification is shown, its link and time go into a shared
 * NotifyLinkSlot, and takeLinkOnFocus later hands the link out at most once. The slot and the
 * unread count are each guarded by their own mutex.
 */
#include "services/notify/notifier.hpp"

#include <cstdlib>
#include <utility>

#include "parlette/deep_link.hpp"
#include "parlette/text.hpp"
#include "services/notify/notification_text.hpp"

namespace parlette::services {
namespace {

// Only presence matters; any value counts as set.
bool envSet(std::string_view name) { return std::getenv(std::string(name).c_str()) != nullptr; }

// Only conversation links are remembered; invitation and login links carry secrets.
std::optional<std::string> canonicalConversationLink(std::optional<std::string_view> link) {
  if (!link) return std::nullopt;
  auto parsed = parseDeepLink(*link);
  if (!parsed.ok() || !std::holds_alternative<ConversationLink>(parsed.value())) {
    return std::nullopt;
  }
  // The formatted link is the canonical form that is stored and later offered.
  return formatDeepLink(parsed.value());
}

std::string linkForLog(const std::optional<std::string>& canonical) {
  if (!canonical) return "none";
  // Parsed again so the log line shows the redacted form, never the full link.
  auto again = parseDeepLink(*canonical);
  return again.ok() ? redactDeepLink(again.value()) : std::string("invalid");
}

}  // namespace

void NotifyLinkSlot::replace(std::optional<std::string> canonicalLink, std::int64_t nowMs) {
  const std::lock_guard lock(mutex_);
  link_ = std::move(canonicalLink);
  storedAtMs_ = nowMs;
}

std::optional<std::string> NotifyLinkSlot::takeOnFocus(std::int64_t nowMs) {
  std::optional<std::string> link;
  std::int64_t age = 0;
  {
    const std::lock_guard lock(mutex_);
    // Taking always empties the slot, even when the link then turns out to be too old.
    link = std::exchange(link_, std::nullopt);
    age = nowMs - storedAtMs_;
  }
  // A clock reading earlier than the store time counts as age 0.
  if (age < 0) age = 0;
  // For example, with the link stored at 1000 ms, focus at 16000 gives age 15000 and returns the
  // link; at 16001 it is dropped.
  if (!link || age > kNotifyLinkExpiryMs) return std::nullopt;
  return link;
}

void UnreadCount::set(std::uint32_t count) {
  const std::lock_guard lock(mutex_);
  count_ = count;
}

std::uint32_t UnreadCount::get() {
  const std::lock_guard lock(mutex_);
  return count_;
}

Notifier::Notifier(NotifyBackend& backend, NotifyLinkSlot& link, UnreadCount& unread, Hooks hooks)
    : backend_(backend), link_(link), unread_(unread), hooks_(std::move(hooks)) {}

bool Notifier::show(std::string_view title, std::string_view body,
                    std::optional<std::string_view> link, std::optional<std::string_view> tag) {
  (void)tag;  // every notification stands on its own
  // The opt-out variable is checked before the pretend one, so it wins when both are set.
  if (envSet(kNoNotifyEnv)) return false;
  const std::string cleanBody = cleanNotificationText(body, kNotificationBodyMaxChars);
  // A body that cleans to nothing shows nothing; an empty title falls back to the product name.
  if (cleanBody.empty()) return false;
  std::string cleanTitle = cleanNotificationText(title, kNotificationTitleMaxChars);
  if (cleanTitle.empty()) cleanTitle = std::string(kProductName);
  std::optional<std::string> canonical = canonicalConversationLink(link);

  // The pretend variable counts as shown without calling the backend.
  const bool shown = envSet(kNotifyPretendEnv) || backend_.showNotification(cleanTitle, cleanBody);
  hooks_.log("notification requested title_chars=" + std::to_string(countChars(cleanTitle)) +
             " body_chars=" + std::to_string(countChars(cleanBody)) +
             " link=" + linkForLog(canonical) + " shown=" + (shown ? "true" : "false"));
  // Replaced even when canonical is empty, so an older link can no longer open after a newer
  // notification without one.
  if (shown) link_.replace(std::move(canonical), hooks_.nowMs());
  return shown;
}

void Notifier::setBadge(std::uint32_t count) {
  // The count is stored before the backend is told; the tooltip language is asked again on each
  // update.
  unread_.set(count);
  backend_.setBadge(count);
  backend_.setTrayTooltip(unreadLabel(hooks_.uiPrefersKorean(), count));
}

std::optional<std::string> Notifier::takeLinkOnFocus() { return link_.takeOnFocus(hooks_.nowMs()); }

}  // namespace parlette::services
