/*
 * Builds the Linux ShellServices: libsecret for secrets, a GIO opener, the Downloads folder
 * lookup, a Korean-UI check and a factory for notifications. That factory creates the
 * StatusNotifierItem tray and wraps it together with the D-Bus notification backend, which is
 * given a pointer to the tray.
 */
#include "linux_services.hpp"

#include <memory>
#include <string>
#include <utility>

#include "services/linux/dbus_notifications.hpp"
#include "services/linux/desktop_env.hpp"
#include "services/linux/libsecret_backend.hpp"
#include "services/linux/status_notifier_tray.hpp"
#include "shell/app_config.hpp"

namespace parlette::shell {
namespace {

namespace backend = services::linux_backend;

// The notification backend that also owns the tray, so both live and end together.
class TrayNotifyBackend final : public services::NotifyBackend {
 public:
  // bus_ is declared after tray_, so it is built once tray_ holds the tray and destroyed before
  // the tray it points to.
  explicit TrayNotifyBackend(std::unique_ptr<backend::StatusNotifierTray> tray)
      : tray_(std::move(tray)), bus_(std::string(kAppId), tray_.get()) {}
  bool showNotification(std::string_view title, std::string_view body) override {
    return bus_.showNotification(title, body);
  }
  void setBadge(std::uint32_t count) override { bus_.setBadge(count); }
  void setTrayTooltip(std::string_view text) override { bus_.setTrayTooltip(text); }

 private:
  std::unique_ptr<backend::StatusNotifierTray> tray_;
  backend::DbusNotifyBackend bus_;
};

// Moves the tray setup into the tray's options and handlers, with id "main", the product name as
// title and the app id as icon name. `error` is passed to create, and no backend is made when
// create returns no tray.
std::unique_ptr<services::NotifyBackend> makeTrayNotifyBackend(TraySetup setup,
                                                               std::string& error) {
  backend::StatusNotifierTray::Options options;
  options.id = "main";
  options.title = std::string(kProductName);
  options.iconName = std::string(kAppId);
  options.tooltip = std::move(setup.tooltip);
  options.openText = std::move(setup.openText);
  options.quitText = std::move(setup.quitText);
  backend::StatusNotifierTray::Handlers handlers;
  handlers.activate = std::move(setup.activate);
  handlers.open = std::move(setup.open);
  handlers.quit = std::move(setup.quit);
  auto tray = backend::StatusNotifierTray::create(std::move(options), std::move(handlers), error);
  if (!tray) return nullptr;
  return std::make_unique<TrayNotifyBackend>(std::move(tray));
}

}  // namespace

ShellServices linuxShellServices() {
  ShellServices services;
  services.secretBackend = std::make_shared<backend::LibsecretBackend>();
  services.opener = std::make_shared<backend::GioOpener>();
  // The lambdas defer these lookups until each time they are called.
  services.downloadsFolder = [] { return backend::downloadsFolder(); };
  services.makeNotifyBackend = makeTrayNotifyBackend;
  services.uiPrefersKorean = [] { return backend::uiPrefersKorean(); };
  return services;
}

}  // namespace parlette::shell
