#pragma once
// The tray icon on Linux: a StatusNotifierItem on the session bus (Activate = left click,
// ToolTip) with a dbusmenu menu of two items, registered with the StatusNotifierWatcher whenever
// one appears. Use on the UI thread (the GLib main context of the shell).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parlette::services::linux_backend {

inline constexpr std::string_view kTrayItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kTrayMenuPath = "/MenuBar";

class StatusNotifierTray {
 public:
  struct Options {
    std::string id = "main";
    std::string title = "Parlette";
    std::string iconName;  // icon theme name of the application's window icon
    std::string tooltip;   // unreadLabel(korean, 0)
    std::string openText;  // menu item "open"
    std::string quitText;  // menu item "quit"
  };
  struct Handlers {
    std::function<void()> activate;  // left click: reveal the main window
    std::function<void()> open;      // menu item "open"
    std::function<void()> quit;      // menu item "quit"
  };

  // nullptr (with the reason in `error`) when the session bus or the item cannot be set up.
  static std::unique_ptr<StatusNotifierTray> create(Options options, Handlers handlers,
                                                    std::string& error);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  void setTooltip(std::string_view text);
  // The bus name the item is known by ("org.kde.StatusNotifierItem-{pid}-{n}").
  const std::string& busName() const;

  struct Impl;

 private:
  explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlette::services::linux_backend
