/*
 * Sends desktop notifications, the launcher badge and the tray tooltip for the shell. The
 * notification call and the badge signal share one session-bus connection, which bus() fetches
 * lazily. The tooltip goes to the optional tray instead of the bus. Each bus method first needs a
 * connection and quietly gives up without one.
 */
#include "services/linux/dbus_notifications.hpp"

#include <utility>

#include "services/linux/status_notifier_tray.hpp"
#include "services/notify/notification_text.hpp"

namespace parlette::services::linux_backend {

DbusNotifyBackend::DbusNotifyBackend(std::string desktopId, StatusNotifierTray* tray)
    : desktopId_(std::move(desktopId)), tray_(tray) {}

// Releases the connection reference taken by g_bus_get_sync; a backend that never connected holds
// null, which g_clear_object ignores.
DbusNotifyBackend::~DbusNotifyBackend() { g_clear_object(&bus_); }

GDBusConnection* DbusNotifyBackend::bus() {
  // On failure bus_ stays null, so the next call tries to connect again.
  if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus_;
}

bool DbusNotifyBackend::showNotification(std::string_view title, std::string_view body) {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return false;
  const std::string summary(title);
  const std::string text(body);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopId_.c_str()));
  // The desktop id also names the application's icon in the user's icon theme.
  GVariant* args =
      g_variant_new("(susssasa{sv}i)", std::string(kProductName).c_str(), 0U, desktopId_.c_str(),
                    summary.c_str(), text.c_str(), nullptr, &hints, -1);
  GError* error = nullptr;
  // The product name is the app name. Replaces id 0 makes every notification a new one. There are
  // no actions, and expiry -1 leaves the timeout to the server. The floating args value is
  // consumed by the call.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kNotifyCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  // Success is judged by the reply alone; the returned notification id is dropped.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

void DbusNotifyBackend::setBadge(std::uint32_t count) {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return;
  const std::string appUri = "application://" + desktopId_ + ".desktop";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
  // A zero count also hides the badge.
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
  // A broadcast signal with no destination; docks match it by the app URI, and nothing reports
  // back whether anyone listened.
  g_dbus_connection_emit_signal(connection, nullptr, "/com/canonical/unity/launcherentry/parlette",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", appUri.c_str(), &props), nullptr);
}

void DbusNotifyBackend::setTrayTooltip(std::string_view text) {
  if (tray_ != nullptr) tray_->setTooltip(text);
}

}  // namespace parlette::services::linux_backend
