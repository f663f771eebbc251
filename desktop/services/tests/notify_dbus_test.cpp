// Notifications, the badge signal and the tray as other programs on the session bus see them:
// a stand-in notification server and StatusNotifierWatcher record what the shell sends.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbus_stand_in.hpp"
#include "services/linux/dbus_notifications.hpp"
#include "services/linux/desktop_env.hpp"
#include "services/linux/status_notifier_tray.hpp"
#include "services/notify/notification_text.hpp"
#include "services/notify/notifier.hpp"

namespace parlette::services {
namespace {

using linux_backend::DbusNotifyBackend;
using linux_backend::StatusNotifierTray;
using testing::pumpUntil;
using testing::StandInBus;

// serveDesktop registers interfaces[0] and interfaces[1] by position, so the Notifications
// interface must stay first and the watcher second.
constexpr const char* kServerXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// What the stand-in desktop saw. Written on the stand-in thread, read on the test thread.
struct Desktop {
  std::mutex mutex;
  std::vector<std::string> notifications;  // "app|summary|body"
  std::vector<std::string> trayItems;      // registered item services
  std::vector<std::string> badges;         // "uri|count|visible"
  // Counts NewToolTip signals from any interface or sender.
  int tooltipSignals = 0;

  // Runs f under the mutex and returns its result by value, so the test thread gets a copy instead
  // of a reference into shared state.
  template <class F>
  auto locked(F f) {
    const std::lock_guard lock(mutex);
    return f();
  }
};

// One handler serves both registered objects: any method other than Notify is treated as
// RegisterStatusNotifierItem.
void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  const std::lock_guard lock(d->mutex);
  if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // Notify's arguments 0, 3 and 4 are app name, summary and body; "&s" borrows the strings from
    // params for the duration of the call.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    d->notifications.push_back(std::string(app) + "|" + summary + "|" + body);
    // Any notification id satisfies the caller; a fixed one is enough here.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7U));
    return;
  }
  const gchar* item = nullptr;
  g_variant_get(params, "(&s)", &item);
  // The sender's unique name is kept with the item argument, so the test can find the tray's bus
  // name in either.
  d->trayItems.push_back(std::string(sender) + " " + item);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

class NotifyBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so that values left by the environment or an earlier test do not carry over into the
    // notifier or the language check.
    unsetenv("PARLETTE_NO_NOTIFY");
    unsetenv("PARLETTE_NOTIFY_PRETEND");
    unsetenv("LANGUAGE");
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    if (node_ != nullptr) {
      bus.run([this] {
        for (const guint id : registrations_) {
          g_dbus_connection_unregister_object(bus.connection(), id);
        }
        if (signalId_ != 0) g_dbus_connection_signal_unsubscribe(bus.connection(), signalId_);
      });
      // Freed only after the objects that use its interface infos are unregistered.
      g_dbus_node_info_unref(node_);
    }
  }

  // The stand-in notification server, watcher and badge/tooltip listener.
  void serveDesktop() {
    node_ = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    bus.run([this] {
      static const GDBusInterfaceVTable vtable = {&onCall, nullptr, nullptr, {}};
      registrations_.push_back(g_dbus_connection_register_object(
          bus.connection(), "/org/freedesktop/Notifications", node_->interfaces[0], &vtable,
          &desktop, nullptr, nullptr));
      registrations_.push_back(g_dbus_connection_register_object(
          bus.connection(), "/StatusNotifierWatcher", node_->interfaces[1], &vtable, &desktop,
          nullptr, nullptr));
      // With every filter null, this receives all signals delivered to the connection, including
      // the shell's broadcasts of badge and tooltip changes.
      signalId_ = g_dbus_connection_signal_subscribe(
          bus.connection(), nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* signal,
             GVariant* params, gpointer data) {
            auto* d = static_cast<Desktop*>(data);
            const std::lock_guard lock(d->mutex);
            // Counted before the interface check, because NewToolTip is not a launcher-entry
            // signal.
            if (g_strcmp0(signal, "NewToolTip") == 0) ++d->tooltipSignals;
            if (g_strcmp0(iface, "com.canonical.Unity.LauncherEntry") != 0) return;
            const gchar* uri = nullptr;
            GVariant* props = nullptr;
            // "@a{sv}" hands out a new reference, which is dropped a few lines below.
            g_variant_get(params, "(&s@a{sv})", &uri, &props);
            // The defaults -1 and false remain when the signal lacks those keys, so a missing key
            // shows up in the recorded string.
            gint64 count = -1;
            gboolean visible = FALSE;
            g_variant_lookup(props, "count", "x", &count);
            g_variant_lookup(props, "count-visible", "b", &visible);
            g_variant_unref(props);
            d->badges.push_back(std::string(uri) + "|" + std::to_string(count) + "|" +
                                (visible ? "true" : "false"));
          },
          &desktop, nullptr);
    });
    // The names are taken after the objects exist, so a client that finds a name also finds its
    // object.
    bus.ownName("org.freedesktop.Notifications");
    bus.ownName("org.kde.StatusNotifierWatcher");
  }

  // A method call from the desktop side to the shell's bus name, answered while we pump.
  GVariant* callShell(const std::string& dest, const char* path, const char* iface,
                      const char* method, GVariant* args, bool quiet = false) {
    GVariant* reply = nullptr;
    bus.run([&] {
      GError* error = nullptr;
      reply = g_dbus_connection_call_sync(bus.connection(), dest.c_str(), path, iface, method, args,
                                          nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (error != nullptr && !quiet) ADD_FAILURE() << method << ": " << error->message;
      g_clear_error(&error);
    });
    return reply;
  }

  std::string tooltipTitle(const StatusNotifierTray& tray) {
    GVariant* reply =
        callShell(tray.busName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"));
    // A failed call yields a text that mismatches the expectation instead of a null dereference.
    if (reply == nullptr) return "<no reply>";
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    const gchar* title = nullptr;
    // Child 2 of the ToolTip structure is its title.
    g_variant_get_child(boxed, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return out;
  }

  // Top-level menu labels and their ids, from the dbusmenu layout.
  // The menu is exported asynchronously: `quiet` probes without failing the test.
  std::vector<std::pair<int, std::string>> menu(const StatusNotifierTray& tray,
                                                bool quiet = false) {
    std::vector<std::pair<int, std::string>> items;
    GVariant* reply =
        callShell(tray.busName(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), quiet);
    if (reply == nullptr) return items;
    // The reply is (revision, layout); a layout is (id, properties, children), and each child is a
    // variant holding another layout.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* label = "";
      // An item without a label is recorded as an empty string.
      g_variant_lookup(props, "label", "&s", &label);
      items.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
  }

  std::unique_ptr<StatusNotifierTray> makeTray(bool korean) {
    const TrayTexts texts = trayTexts(korean);
    std::string error;
    auto tray = StatusNotifierTray::create(
        {"main", "Parlette", "app.parlette.desktop", unreadLabel(korean, 0), texts.open,
         texts.quit},
        {[this] { ++activated; }, [this] { ++opened; }, [this] { ++quits; }}, error);
    EXPECT_TRUE(tray) << error;
    return tray;
  }

  // Destroyed after desktop, but TearDown has already removed the objects and the subscription
  // that point into desktop.
  StandInBus bus;
  Desktop desktop;
  int activated = 0, opened = 0, quits = 0;
  // A fixed clock: each Notifier call sees time 0.
  std::int64_t now = 0;
  std::vector<std::string> logs;
  NotifyLinkSlot slot;
  UnreadCount unread;

 private:
  GDBusNodeInfo* node_ = nullptr;
  std::vector<guint> registrations_;
  guint signalId_ = 0;
};

TEST_F(NotifyBus, NotificationCarriesCleanedTextsAndFailsWithoutServer) {
  // No tray, so only notifications go through this backend.
  DbusNotifyBackend backend("app.parlette.desktop", nullptr);
  Notifier notifier(backend, slot, unread,
                    {[this] { return now; }, [this](std::string_view l) { logs.emplace_back(l); },
                     [] { return false; }});
  // Nobody serves notifications yet: not shown, and no link is kept.
  EXPECT_FALSE(notifier.show("t", "b", "parlette://c/w/c1", std::nullopt));
  EXPECT_EQ(notifier.takeLinkOnFocus(), std::nullopt);

  serveDesktop();
  // The bidi override and zero-width characters are dropped, whitespace runs collapse to one
  // space, and both ends are trimmed: "Ann Lee" and "hello world !".
  EXPECT_TRUE(notifier.show("  Ann\u202e  \n Lee\u200b ", "hello\t\tworld\r\n!",
                            "parlette://c/w/c1", "c1"));
  // An empty title becomes "Parlette". The 300-character body is cut to 239 characters plus an
  // ellipsis, which is the body_chars=240 in the log line.
  EXPECT_TRUE(notifier.show("", std::string(300, 'z'), std::nullopt, std::nullopt));
  const auto seen = desktop.locked([&] { return desktop.notifications; });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Parlette|Ann Lee|hello world !");
  EXPECT_EQ(seen[1], "Parlette|Parlette|" + std::string(239, 'z') + "\u2026");
  EXPECT_EQ(logs.back(),
            "notification requested title_chars=8 body_chars=240 link=none shown=true");
}

TEST_F(NotifyBus, BadgeSignalAndEnglishTray) {
  serveDesktop();
  // Language variables were cleared in SetUp, and the test expects the English tray texts under
  // its environment.
  auto tray = makeTray(linux_backend::uiPrefersKorean());
  ASSERT_TRUE(tray);
  DbusNotifyBackend backend("app.parlette.desktop", tray.get());
  Notifier notifier(backend, slot, unread,
                    {[this] { return now; }, [this](std::string_view l) { logs.emplace_back(l); },
                     &linux_backend::uiPrefersKorean});
  // The tray registers with the watcher asynchronously, so the test pumps until the registration
  // arrives.
  ASSERT_TRUE(
      pumpUntil([&] { return desktop.locked([&] { return !desktop.trayItems.empty(); }); }));
  EXPECT_NE(desktop.locked([&] { return desktop.trayItems[0]; }).find(tray->busName()),
            std::string::npos);
  EXPECT_EQ(tooltipTitle(*tray), "Parlette");
  ASSERT_TRUE(pumpUntil([&] { return !menu(*tray, true).empty(); }));
  const auto items = menu(*tray);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Open Parlette");
  EXPECT_EQ(items[1].second, "Quit");

  notifier.setBadge(5);
  notifier.setBadge(250);
  notifier.setBadge(0);
  ASSERT_TRUE(
      pumpUntil([&] { return desktop.locked([&] { return desktop.badges.size() == 3; }); }));
  EXPECT_EQ(desktop.locked([&] { return desktop.badges; }),
            (std::vector<std::string>{"application://app.parlette.desktop.desktop|5|true",
                                      "application://app.parlette.desktop.desktop|250|true",
                                      "application://app.parlette.desktop.desktop|0|false"}));
  notifier.setBadge(5);
  // The tooltip title carries the unread count after a badge update.
  EXPECT_EQ(tooltipTitle(*tray), "Parlette \u2014 5 unread");
  // Waits for at least one NewToolTip signal per badge update made so far, four in all.
  EXPECT_TRUE(
      pumpUntil([&] { return desktop.locked([&] { return desktop.tooltipSignals >= 4; }); }));

  // Left click reveals; the menu items call their handlers.
  g_variant_unref(callShell(tray->busName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                            "Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_TRUE(pumpUntil([&] { return activated == 1; }));
  for (const int id : {items[0].first, items[1].first}) {
    // A dbusmenu Event takes (id, event name, data, timestamp); the first top-level item opens and
    // the second quits.
    g_variant_unref(callShell(tray->busName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U)));
  }
  EXPECT_TRUE(pumpUntil([&] { return opened == 1 && quits == 1; }));
  // Clicking menu items does not also count as activation.
  EXPECT_EQ(activated, 1);
}

TEST_F(NotifyBus, KoreanTextsFollowLanguage) {
  // LANGUAGE "ko" alone is enough for the Korean texts.
  setenv("LANGUAGE", "ko", 1);
  ASSERT_TRUE(linux_backend::uiPrefersKorean());
  serveDesktop();
  auto tray = makeTray(linux_backend::uiPrefersKorean());
  ASSERT_TRUE(tray);
  DbusNotifyBackend backend("app.parlette.desktop", tray.get());
  Notifier notifier(backend, slot, unread,
                    {[this] { return now; }, [this](std::string_view l) { logs.emplace_back(l); },
                     &linux_backend::uiPrefersKorean});
  ASSERT_TRUE(pumpUntil([&] { return !menu(*tray, true).empty(); }));
  const auto items = menu(*tray);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Parlette \uC5F4\uAE30");
  EXPECT_EQ(items[1].second, "\uC885\uB8CC");
  notifier.setBadge(3);
  EXPECT_EQ(tooltipTitle(*tray), "Parlette \u2014 \uC548 \uC77D\uC74C 3");
  // The language is checked again at each badge update, so the tooltip switches to English once
  // "en_US" comes first; the menu labels are set at creation.
  setenv("LANGUAGE", "en_US:ko", 1);  // asked again at every badge update
  notifier.setBadge(3);
  EXPECT_EQ(tooltipTitle(*tray), "Parlette \u2014 3 unread");
}

}  // namespace
}  // namespace parlette::services
