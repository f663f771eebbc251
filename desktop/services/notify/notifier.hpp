#pragma once
// The shell side of desktop notifications, the unread badge and the tray tooltip. Pure policy:
// the desktop facilities sit behind NotifyBackend (linux/ has the D-Bus one).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace parlette::services {

inline constexpr std::int64_t kNotifyLinkExpiryMs = 15000;
inline constexpr std::string_view kNoNotifyEnv = "PARLETTE_NO_NOTIFY";
inline constexpr std::string_view kNotifyPretendEnv = "PARLETTE_NOTIFY_PRETEND";

class NotifyBackend {
 public:
  virtual ~NotifyBackend() = default;
  // True when the notification facility accepted it.
  virtual bool showNotification(std::string_view title, std::string_view body) = 0;
  // 0 clears the badge. Failures are the backend's to swallow.
  virtual void setBadge(std::uint32_t count) = 0;
  virtual void setTrayTooltip(std::string_view text) = 0;
};

// The link of the last shown notification and when it was shown (ms since start).
class NotifyLinkSlot {
 public:
  void replace(std::optional<std::string> canonicalLink, std::int64_t nowMs);
  // Empties the slot; answers the link when it is at most 15 s old.
  std::optional<std::string> takeOnFocus(std::int64_t nowMs);

 private:
  std::mutex mutex_;
  std::optional<std::string> link_;
  std::int64_t storedAtMs_ = 0;
};

class UnreadCount {
 public:
  void set(std::uint32_t count);
  std::uint32_t get();

 private:
  std::mutex mutex_;
  std::uint32_t count_ = 0;
};

class Notifier {
 public:
  struct Hooks {
    std::function<std::int64_t()> nowMs;        // ms since process start, monotonic
    std::function<void(std::string_view)> log;  // one shell log line
    std::function<bool()> uiPrefersKorean;      // asked at every badge update
  };
  Notifier(NotifyBackend& backend, NotifyLinkSlot& link, UnreadCount& unread, Hooks hooks);

  // notify_show: whether the notification counts as shown. `tag` is accepted and unused.
  bool show(std::string_view title, std::string_view body, std::optional<std::string_view> link,
            std::optional<std::string_view> tag);
  // badge_set.
  void setBadge(std::uint32_t count);
  // Focus gain of the main window: the canonical link to offer to the deep-link intake.
  std::optional<std::string> takeLinkOnFocus();

 private:
  NotifyBackend& backend_;
  NotifyLinkSlot& link_;
  UnreadCount& unread_;
  Hooks hooks_;
};

}  // namespace parlette::services
