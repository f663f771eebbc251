/*
 * Exports a StatusNotifierItem object and a dbusmenu menu on the session bus, owns a unique bus
 * name and registers that name with the StatusNotifierWatcher. create builds everything into an
 * Impl whose address goes to GDBus and dbusmenu as callback data. The callbacks read the Impl's
 * options and call its handlers. Property reads build answers from the stored options, so
 * setTooltip only changes the text and signals hosts to read it again. Destroying the tray tears
 * down the watch, the name, the object and the menu.
 */
#include "services/linux/status_notifier_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace parlette::services::linux_backend {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Introspection data for the exported interface; create exports interfaces[0], the only interface
// declared here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Numbers trays within this process so each gets its own bus name.
std::atomic<int> trayCounter{0};

}  // namespace

struct StatusNotifierTray::Impl {
  StatusNotifierTray::Options options;
  StatusNotifierTray::Handlers handlers;
  std::string busName;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint objectId = 0;
  guint ownerId = 0;
  guint watcherId = 0;
  DbusmenuServer* menu = nullptr;
  DbusmenuMenuitem* root = nullptr;

  // Stops the watch and the name before unregistering the object, and drops the bus last because
  // the other handles were made on it. Zero ids and null pointers mark steps that create never
  // reached.
  ~Impl() {
    if (watcherId != 0) g_bus_unwatch_name(watcherId);
    if (ownerId != 0) g_bus_unown_name(ownerId);
    if (objectId != 0) g_dbus_connection_unregister_object(bus, objectId);
    g_clear_object(&menu);
    g_clear_object(&root);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_clear_object(&bus);
  }

  // ToolTip is (icon name, icon pixmaps, title, description): the current tooltip goes in the
  // title, with no pixmaps and an empty description.
  GVariant* tooltipValue() const {
    return g_variant_new("(s@a(iiay)ss)", options.iconName.c_str(),
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         options.tooltip.c_str(), "");
  }

  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                       gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Every method, including ContextMenu, SecondaryActivate and Scroll, gets an empty reply
    // first. Only Activate runs a handler, and only after the caller is answered.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0 && self->handlers.activate) self->handlers.activate();
  }

  // Answers each property from fixed values or the stored options; IconPixmap is always empty,
  // leaving IconName to name the icon.
  static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* property, GError**, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    const std::string_view p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->options.id.c_str());
    if (p == "Title") return g_variant_new_string(self->options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(self->options.iconName.c_str());
    if (p == "IconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip") return self->tooltipValue();
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(std::string(kTrayMenuPath).c_str());
    return nullptr;
  }

  static void onWatcherAppeared(GDBusConnection* connection, const gchar*, const gchar*,
                                gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    // Runs whenever the watcher name gains an owner, including at start when it already exists, so
    // the item is registered again with a restarted watcher. The call is fire-and-forget: no reply
    // is awaited.
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->busName.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Menu item callbacks; a handler left empty is skipped.
  static void onOpen(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    if (self->handlers.open) self->handlers.open();
  }
  static void onQuit(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    if (self->handlers.quit) self->handlers.quit();
  }
};

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierTray::~StatusNotifierTray() = default;

std::unique_ptr<StatusNotifierTray> StatusNotifierTray::create(Options options, Handlers handlers,
                                                               std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->handlers = std::move(handlers);
  GError* gerror = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
  // Without a session bus nothing else can be set up; the reason goes to error.
  if (impl->bus == nullptr) {
    error = gerror != nullptr ? gerror->message : "no session bus";
    g_clear_error(&gerror);
    return nullptr;
  }
  impl->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // Static because GDBus keeps the pointer to the vtable while the object stays registered. There
  // is no SetProperty handler, as all properties are read-only.
  static const GDBusInterfaceVTable vtable = {&Impl::onMethod, &Impl::onProperty, nullptr, {}};
  // impl.get() is the callback data. It stays valid after impl is moved into the tray, since only
  // the owning pointer moves.
  impl->objectId = g_dbus_connection_register_object(impl->bus, std::string(kTrayItemPath).c_str(),
                                                     impl->node->interfaces[0], &vtable, impl.get(),
                                                     nullptr, &gerror);
  // On failure impl is destroyed on return, and its destructor drops the bus.
  if (impl->objectId == 0) {
    error = gerror != nullptr ? gerror->message : "cannot export the tray item";
    g_clear_error(&gerror);
    return nullptr;
  }

  impl->root = dbusmenu_menuitem_new();
  // Pairs each menu label with its callback; the labels are pointers into the options held by
  // impl.
  const std::pair<const std::string*, void (*)(DbusmenuMenuitem*, guint, gpointer)> items[] = {
      {&impl->options.openText, &Impl::onOpen}, {&impl->options.quitText, &Impl::onQuit}};
  for (const auto& [label, handler] : items) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label->c_str());
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(handler),
                     impl.get());
    dbusmenu_menuitem_child_append(impl->root, item);
    // child_append holds its own reference, so the creation reference is dropped.
    g_object_unref(item);
  }
  impl->menu = dbusmenu_server_new(std::string(kTrayMenuPath).c_str());
  dbusmenu_server_set_root(impl->menu, impl->root);

  // For example, pid 4242 and the first tray give "org.kde.StatusNotifierItem-4242-1".
  impl->busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                  std::to_string(++trayCounter);
  // No callbacks are given, so whether the name was acquired is not tracked.
  impl->ownerId =
      g_bus_own_name_on_connection(impl->bus, impl->busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  impl->watcherId =
      g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Impl::onWatcherAppeared, nullptr, impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl)));
}

void StatusNotifierTray::setTooltip(std::string_view text) {
  // Unchanged text sends no signal.
  if (impl_->options.tooltip == text) return;
  impl_->options.tooltip = std::string(text);
  // NewToolTip carries no data; hosts read the ToolTip property, which tooltipValue builds from
  // the new text.
  g_dbus_connection_emit_signal(impl_->bus, nullptr, std::string(kTrayItemPath).c_str(),
                                kItemInterface, "NewToolTip", nullptr, nullptr);
}

const std::string& StatusNotifierTray::busName() const { return impl_->busName; }

}  // namespace parlette::services::linux_backend
