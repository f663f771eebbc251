#pragma once
// Notifications and the unread badge on the session bus: org.freedesktop.Notifications for the
// notification, the LauncherEntry "Update" signal (count, count-visible) for docks and panels.
// Use on the UI thread (the GLib main context of the shell).
#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "services/notify/notifier.hpp"

namespace parlette::services::linux_backend {

inline constexpr int kNotifyCallTimeoutMs = 2500;

class StatusNotifierTray;

class DbusNotifyBackend final : public NotifyBackend {
 public:
  // `desktopId` names the application's .desktop file without its suffix; `tray` may be null.
  DbusNotifyBackend(std::string desktopId, StatusNotifierTray* tray);
  ~DbusNotifyBackend() override;
  DbusNotifyBackend(const DbusNotifyBackend&) = delete;
  DbusNotifyBackend& operator=(const DbusNotifyBackend&) = delete;

  bool showNotification(std::string_view title, std::string_view body) override;
  void setBadge(std::uint32_t count) override;
  void setTrayTooltip(std::string_view text) override;

 private:
  GDBusConnection* bus();
  std::string desktopId_;
  StatusNotifierTray* tray_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace parlette::services::linux_backend
