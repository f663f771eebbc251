// parlette-bus-recorder: stands in for the desktop's notification server and tray host on the
// session bus, and writes what the shell sends there as JSON lines on standard output:
//   {"event":"ready"}                                     once both names are owned
//   {"event":"notify","app":S,"title":S,"body":S,"id":N}  each Notify call
//   {"event":"badge","app":S,"count":N,"visible":B}       each LauncherEntry "Update" signal
//   {"event":"tray","service":S,"tooltip":S}              an item registered, or its NewToolTip
//   {"event":"menu","labels":[S,...]}                     the registered item's top-level menu
//   {"event":"error","text":S}                            anything that went wrong
// Commands on standard input, one a line: "activate" (the item's Activate(0, 0)) and
// "menu LABEL" (dbusmenu "clicked" on the item labelled LABEL); each ends with
// {"event":"done","command":S} once the call returned (after an "error" line if it failed).
// Ends on end of input or SIGTERM.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// These are the two names owned on the session bus. The watcher name also serves as the interface
// of the StatusNotifierItemRegistered signal.
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kDefaultItemPath = "/StatusNotifierItem";
// Every outgoing call to an item waits up to 10 s for its reply.
constexpr int kCallTimeoutMs = 10000;
// An item exports its menu a little after it registers; GetLayout is retried meanwhile.
constexpr int kMenuAttempts = 100;
// With 100 attempts 100 ms apart, the menu gets roughly ten seconds, plus call time, to appear
// before an error is printed.
constexpr guint kMenuRetryMs = 100;

// Holds two interfaces in a fixed order: index 0 is the notification server and index 1 is the
// watcher. record() picks them by these indices. onMethod and onProperty answer for both, and of
// the declared signals only StatusNotifierItemRegistered is ever emitted.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="protocol_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Writes one JSON object per line and replaces invalid UTF-8 instead of throwing. It flushes each
// line so a reader sees it at once.
void emit(const json& line) {
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void emitError(const std::string& text) { emit({{"event", "error"}, {"text", text}}); }

// Takes ownership of error and frees it. A null error gives "what: failed".
std::string takeError(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error != nullptr ? error->message : "failed");
  g_clear_error(&error);
  return text;
}

// A registered StatusNotifierItem: the name it registered as, and where it lives on the bus.
struct Item {
  // The name that RegisteredStatusNotifierItems lists and that tray and menu lines report.
  std::string service;
  std::string owner;  // unique name of its connection
  std::string path;
  // The id of this item's NewToolTip subscription.
  guint tooltipSignal = 0;
};

// Holds state shared by every callback on the one main loop. It lives on record()'s stack, so
// pointers to it stay valid until the loop has returned.
struct Recorder {
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // The id returned to each Notify caller, starting at 1 and incremented per call; replaces_id is
  // not looked at.
  guint32 nextId = 1;
  // Counts acquired names; "ready" is printed when it reaches 2.
  int namesOwned = 0;
  // The process exit code; it changes only through quit.
  int exitCode = 0;
  // Held by unique_ptr so an Item's address stays fixed as the vector grows, since ItemSignal
  // keeps a raw Item pointer. Items are only ever appended.
  std::vector<std::unique_ptr<Item>> items;
  GDataInputStream* input = nullptr;
  GCancellable* cancel = nullptr;
  // Commands run one at a time, in order.
  std::vector<std::string> queue;
  // True while a command's bus call is in flight; runNextCommand waits while it is set.
  bool busy = false;
  // Set once standard input is exhausted; quitting then waits until busy clears.
  bool inputEnded = false;

  // Stops g_main_loop_run in record(), and the cleanup there follows.
  void quit(int code) {
    exitCode = code;
    g_main_loop_quit(loop);
  }
  // Commands always act on the most recently registered item.
  Item* lastItem() const { return items.empty() ? nullptr : items.back().get(); }
};

// ---- calls to the registered item --------------------------------------------------------

struct Call {
  // Call is the heap-allocated state of one chain of calls to an item, passed as user data.
  // Whichever callback ends the chain deletes it, and a chain with an empty command prints results
  // instead of a "done" line.
  Recorder* rec;
  std::string service;
  std::string owner;
  std::string path;
  std::string command;  // for "done"; empty when no command waits on this call
  std::string label;    // menu item to click
  // GetLayout tries made so far, compared against kMenuAttempts.
  int attempts = 0;
  std::string what = {};  // the call, in error lines
};

void commandFinished(Recorder* rec, const std::string& command);

// Reads the item's ToolTip property. Only a value of type (sa(iiay)ss) is accepted, and its child
// 2, a string, is printed as the tooltip.
void printTooltip(Recorder* rec, const Item& item) {
  // Has no command, so nothing waits for it; the unique_ptr in the callback frees it on every
  // path.
  auto* call = new Call{rec, item.service, item.owner, item.path, {}, {}, 0};
  g_dbus_connection_call(
      rec->bus, item.owner.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kItemInterface, "ToolTip"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> c(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          emitError(takeError(error, "ToolTip of the tray item"));
          return;
        }
        GVariant* value = nullptr;
        // Unpacking "(v)" gives a new reference to the inner value, released below.
        g_variant_get(reply, "(v)", &value);
        if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
          emitError(std::string("ToolTip of the tray item has type ") +
                    g_variant_get_type_string(value));
        } else {
          const gchar* title = nullptr;
          // "&s" borrows the string from value, so the line is emitted before value is released.
          g_variant_get_child(value, 2, "&s", &title);
          emit({{"event", "tray"}, {"service", c->service}, {"tooltip", title}});
        }
        g_variant_unref(value);
        g_variant_unref(reply);
      },
      call);
}

// The labels and ids of the root's children in a GetLayout reply "(u(ia{sv}av))".
std::vector<std::pair<gint32, std::string>> menuChildren(GVariant* reply) {
  // A GetLayout reply is (revision, (id, properties, children)). Child 1 is the root layout and
  // its child 2 the array of boxed children. Children of another type are skipped, and a child
  // without "label" is listed with "". Each reference taken here is released.
  std::vector<std::pair<gint32, std::string>> out;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    if (g_variant_is_of_type(child, G_VARIANT_TYPE("(ia{sv}av)"))) {
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = "";
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label);
      g_variant_unref(props);
    }
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return out;
}

void clickMenuItem(Call* call, gint32 id);

// GetLayout on the item's menu, retried while the menu is not exported yet; then either prints
// the labels (no label given) or clicks the item with that label.
void withMenu(Call* call);

// Reads the item's Menu property to learn the dbusmenu object path and overwrites c->path with it
// before calling GetLayout there. On failure the chain ends, and "done" follows if a command
// waits.
void withMenuPath(Call* call) {
  g_dbus_connection_call(
      call->rec->bus, call->owner.c_str(), call->path.c_str(), "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", kItemInterface, "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          emitError(takeError(error, "Menu of the tray item"));
          if (!c->command.empty()) commandFinished(c->rec, c->command);
          delete c;
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool isPath = g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH);
        // g_variant_get_string only borrows, so the text is copied into c->path before value is
        // released.
        if (isPath) c->path = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (!isPath) {
          emitError("Menu of the tray item is not an object path");
          if (!c->command.empty()) commandFinished(c->rec, c->command);
          delete c;
          return;
        }
        withMenu(c);
      },
      call);
}

// Asks for the layout from root 0, one level deep, with an empty property-name list, which gives
// the root's direct children.
void withMenu(Call* call) {
  g_dbus_connection_call(
      call->rec->bus, call->owner.c_str(), call->path.c_str(), kMenuInterface, "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        std::vector<std::pair<gint32, std::string>> children;
        if (reply != nullptr) {
          children = menuChildren(reply);
          g_variant_unref(reply);
        }
        // A failed call and an empty menu are both retried with the same Call, and the error of
        // that try is dropped. Example: a menu exported 350 ms after registration shows up on
        // about the fourth attempt.
        if (children.empty() && ++c->attempts < kMenuAttempts) {
          g_clear_error(&error);
          // A one-shot timer, since the callback returns G_SOURCE_REMOVE.
          g_timeout_add(
              kMenuRetryMs,
              [](gpointer d) -> gboolean {
                withMenu(static_cast<Call*>(d));
                return G_SOURCE_REMOVE;
              },
              c);
          return;
        }
        // After the last attempt, the last call's error is printed if there is one, otherwise "no
        // items".
        if (children.empty()) {
          emitError(error != nullptr ? takeError(error, "GetLayout of the tray menu")
                                     : std::string("the tray menu has no items"));
          if (!c->command.empty()) commandFinished(c->rec, c->command);
          delete c;
          return;
        }
        g_clear_error(&error);
        // Without a command this is the listing done at registration, so the labels are printed in
        // menu order.
        if (c->command.empty()) {
          json labels = json::array();
          for (const auto& [id, label] : children) labels.push_back(label);
          emit({{"event", "menu"}, {"labels", labels}});
          delete c;
          return;
        }
        // The first child with the exact label is clicked, so with duplicate labels the first one
        // wins. Ownership of c passes to clickMenuItem, whose call frees it.
        for (const auto& [id, label] : children) {
          if (label == c->label) {
            clickMenuItem(c, id);
            return;
          }
        }
        emitError("no menu item labelled " + c->label);
        commandFinished(c->rec, c->command);
        delete c;
      },
      call);
}

// Calls a method of the tray item for a stdin command; an error is printed, then "done".
void callForCommand(Call* call, const char* interface, const char* method, GVariant* args) {
  // A null reply type accepts any reply. The unique_ptr frees the Call, and "done" is printed
  // whether or not an error line came first.
  g_dbus_connection_call(
      call->rec->bus, call->owner.c_str(), call->path.c_str(), interface, method, args, nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> c(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          emitError(takeError(error, c->what.c_str()));
        } else {
          g_variant_unref(reply);
        }
        commandFinished(c->rec, c->command);
      },
      call);
}

// Sends Event(id, "clicked", int32 0 as data, timestamp 0) to the menu path found by withMenuPath.
void clickMenuItem(Call* call, gint32 id) {
  call->what = "menu Event";
  callForCommand(call, kMenuInterface, "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U));
}

// The Call copies the item's strings, so it does not depend on the Item afterwards. With no item
// registered, an error and "done" are printed straight away.
void activate(Recorder* rec, const std::string& command) {
  const Item* item = rec->lastItem();
  if (item == nullptr) {
    emitError("activate: no tray item registered");
    commandFinished(rec, command);
    return;
  }
  // "Activate" names the call in error lines, and (0, 0) are the two integer arguments.
  callForCommand(new Call{rec, item->service, item->owner, item->path, command, {}, 0, "Activate"},
                 kItemInterface, "Activate", g_variant_new("(ii)", 0, 0));
}

// ---- commands on standard input ---------------------------------------------------------

void runNextCommand(Recorder* rec) {
  // Returns while a command is in flight, so commands run strictly one after another in FIFO
  // order. An unknown command, including "menu " with nothing after it or a bare "menu", prints an
  // error with no "done". The recursive call then moves on to the next queued command.
  if (rec->busy || rec->queue.empty()) return;
  const std::string command = rec->queue.front();
  rec->queue.erase(rec->queue.begin());
  rec->busy = true;
  if (command == "activate") {
    activate(rec, command);
  } else if (command.starts_with("menu ") && command.size() > 5) {
    const Item* item = rec->lastItem();
    if (item == nullptr) {
      emitError("menu: no tray item registered");
      commandFinished(rec, command);
      return;
    }
    withMenuPath(
        new Call{rec, item->service, item->owner, item->path, command, command.substr(5), 0});
  } else {
    rec->busy = false;
    emitError("unknown command: " + command);
    runNextCommand(rec);
  }
}

// Prints "done", clears busy and starts the next queued command. If input has already ended and
// nothing new started, the recorder quits with its current exit code.
void commandFinished(Recorder* rec, const std::string& command) {
  emit({{"event", "done"}, {"command", command}});
  rec->busy = false;
  runNextCommand(rec);
  // Commands written just before the end of input still run to their end.
  if (rec->inputEnded && !rec->busy) rec->quit(rec->exitCode);
}

// Keeps exactly one asynchronous read pending, because each callback queues its line and then
// starts the next read. A null line means end of input or a read failure. The cancellation at
// shutdown is not reported.
void readLine(Recorder* rec) {
  g_data_input_stream_read_line_async(
      rec->input, G_PRIORITY_DEFAULT, rec->cancel,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Recorder*>(data);
        GError* error = nullptr;
        gsize length = 0;
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                           &length, &error);
        if (line == nullptr) {
          if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            emitError(takeError(error, "standard input"));
          }
          g_clear_error(&error);
          r->inputEnded = true;
          // If a command is still running, quitting is left to commandFinished.
          if (!r->busy) r->quit(r->exitCode);
          return;
        }
        std::string command(line, length);
        g_free(line);
        // The stream splits on LF only, so a trailing CR from CRLF input is removed here.
        if (!command.empty() && command.back() == '\r') command.pop_back();
        // Lines that are not UTF-8 are reported and dropped, and empty lines are ignored; reading
        // goes on in both cases.
        if (!g_utf8_validate(command.data(), static_cast<gssize>(command.size()), nullptr)) {
          emitError("standard input: a line that is not UTF-8");
        } else if (!command.empty()) {
          r->queue.push_back(command);
          runNextCommand(r);
        }
        readLine(r);
      },
      rec);
}

// ---- the served interfaces ---------------------------------------------------------------

struct ItemSignal {
  // User data for one NewToolTip subscription, freed by the destroy notify when the subscription
  // goes away. The item pointer stays valid because items are never removed.
  Recorder* rec;
  Item* item;
};

// Example: sender ":1.42" registering "/Tray" gives service ":1.42" and path "/Tray", while
// registering "org.example.Tray" gives path "/StatusNotifierItem". The owner is always the
// sender's unique name, so every later call goes to that connection.
void registerItem(Recorder* rec, const std::string& sender, const std::string& service) {
  auto item = std::make_unique<Item>();
  // The service is a bus name (the item at its usual path) or an object path on the sender.
  if (service.starts_with("/")) {
    item->service = sender;
    item->path = service;
  } else {
    item->service = service;
    item->path = kDefaultItemPath;
  }
  item->owner = sender;
  Item* raw = item.get();
  rec->items.push_back(std::move(item));
  auto* link = new ItemSignal{rec, raw};
  // Filtered on the sender and the item's path, so only this item's NewToolTip signals reprint its
  // tooltip.
  raw->tooltipSignal = g_dbus_connection_signal_subscribe(
      rec->bus, sender.c_str(), kItemInterface, "NewToolTip", raw->path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) {
        const auto* s = static_cast<ItemSignal*>(data);
        printTooltip(s->rec, *s->item);
      },
      link, [](gpointer data) { delete static_cast<ItemSignal*>(data); });
  // Prints the tooltip at once, lists the menu without a command, then announces the registration
  // with the service name.
  printTooltip(rec, *raw);
  withMenuPath(new Call{rec, raw->service, raw->owner, raw->path, {}, {}, 0});
  g_dbus_connection_emit_signal(rec->bus, nullptr, "/StatusNotifierWatcher", kWatcherName,
                                "StatusNotifierItemRegistered",
                                g_variant_new("(s)", raw->service.c_str()), nullptr);
}

// One handler serves both registered objects and dispatches on the method name alone.
void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
              const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
              gpointer data) {
  auto* rec = static_cast<Recorder*>(data);
  const std::string_view m = method;
  if (m == "Notify") {
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // Indexes follow the Notify arguments: 0 is app_name, 3 is summary and 4 is body.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    const guint32 id = rec->nextId++;
    emit({{"event", "notify"}, {"app", app}, {"title", summary}, {"body", body}, {"id", id}});
    // The caller gets the same id that was printed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (m == "CloseNotification" || m == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "GetCapabilities") {
    // Advertises only the "body" capability.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@as)", g_variant_new_strv(caps, -1)));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "parlette-bus-recorder", "Parlette", "1", "1.2"));
  } else if (m == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    const std::string name = service;
    // The caller gets its empty reply before the item is queried and announced.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    registerItem(rec, sender, name);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// Values are computed on each read. The item list gives service names in registration order and
// repeats a service that registered twice.
GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* property, GError**, gpointer data) {
  const auto* rec = static_cast<Recorder*>(data);
  const std::string_view p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  if (p == "RegisteredStatusNotifierItems") {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const auto& item : rec->items) g_variant_builder_add(&names, "s", item->service.c_str());
    return g_variant_builder_end(&names);
  }
  return nullptr;
}

// Receives LauncherEntry Update signals from any sender and path. A count that is absent or of
// another type stays 0, and a missing count-visible reads as false.
void onBadge(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* params, gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv})"))) {
    emitError(std::string("LauncherEntry Update with type ") + g_variant_get_type_string(params));
    return;
  }
  const gchar* app = nullptr;
  GVariant* props = nullptr;
  g_variant_get(params, "(&s@a{sv})", &app, &props);
  json line{{"event", "badge"}, {"app", app}};
  gint64 count = 0;
  gboolean visible = FALSE;
  // Senders differ in the integer type of "count"; any integer is taken.
  if (GVariant* c = g_variant_lookup_value(props, "count", nullptr)) {
    // At most one of these types matches, so the three checks never overwrite each other.
    if (g_variant_is_of_type(c, G_VARIANT_TYPE_INT64)) count = g_variant_get_int64(c);
    if (g_variant_is_of_type(c, G_VARIANT_TYPE_UINT32)) count = g_variant_get_uint32(c);
    if (g_variant_is_of_type(c, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(c);
    g_variant_unref(c);
  }
  g_variant_lookup(props, "count-visible", "b", &visible);
  g_variant_unref(props);
  line["count"] = count;
  line["visible"] = visible == TRUE;
  emit(line);
}

void onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* rec = static_cast<Recorder*>(data);
  // "ready" is printed only when the second name arrives.
  if (++rec->namesOwned == 2) emit({{"event", "ready"}});
}

// With DO_NOT_QUEUE, a name already held elsewhere is lost at once, and the recorder ends with
// code 1.
void onNameLost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* rec = static_cast<Recorder*>(data);
  emitError(std::string("cannot own ") + name);
  rec->quit(1);
}

// Sets things up in order: bus, objects, badge subscription, names, SIGTERM, standard input, and
// then the loop. Objects are exported before the names are requested, so a client that sees a name
// already finds its object.
int record() {
  Recorder rec;
  rec.loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  rec.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (rec.bus == nullptr) {
    emitError(takeError(error, "session bus"));
    return 1;
  }
  // Nothing on the bus may end this process: it ends on input or a signal.
  g_dbus_connection_set_exit_on_close(rec.bus, FALSE);
  rec.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The same vtable and the same Recorder pointer are used for both objects; property writes have
  // no handler.
  static const GDBusInterfaceVTable vtable = {&onMethod, &onProperty, nullptr, {}};
  const struct {
    const char* path;
    int index;
  } objects[] = {{"/org/freedesktop/Notifications", 0}, {"/StatusNotifierWatcher", 1}};
  for (const auto& o : objects) {
    if (g_dbus_connection_register_object(rec.bus, o.path, rec.node->interfaces[o.index], &vtable,
                                          &rec, nullptr, &error) == 0) {
      emitError(takeError(error, "register object"));
      return 1;
    }
  }
  // Subscribes to Update signals from any sender on any path, with no user data.
  g_dbus_connection_signal_subscribe(rec.bus, nullptr, "com.canonical.Unity.LauncherEntry",
                                     "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onBadge,
                                     nullptr, nullptr);
  for (const char* name : {kNotificationsName, kWatcherName}) {
    g_bus_own_name_on_connection(rec.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                 &onNameAcquired, &onNameLost, &rec, nullptr);
  }

  // SIGTERM quits with code 0.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        static_cast<Recorder*>(data)->quit(0);
        return G_SOURCE_REMOVE;
      },
      &rec);
  // FALSE leaves STDIN_FILENO open when the stream is freed.
  GInputStream* in = g_unix_input_stream_new(STDIN_FILENO, FALSE);
  rec.input = g_data_input_stream_new(in);
  g_object_unref(in);
  // Splits on LF only; readLine strips a trailing CR itself.
  g_data_input_stream_set_newline_type(rec.input, G_DATA_STREAM_NEWLINE_TYPE_LF);
  rec.cancel = g_cancellable_new();
  readLine(&rec);

  g_main_loop_run(rec.loop);

  // Cancels the read still pending, before the stream is freed.
  g_cancellable_cancel(rec.cancel);
  g_object_unref(rec.cancel);
  g_object_unref(rec.input);
  // Flushes so replies and signals already queued leave before the connection is released.
  g_dbus_connection_flush_sync(rec.bus, nullptr, nullptr);
  g_object_unref(rec.bus);
  g_dbus_node_info_unref(rec.node);
  g_main_loop_unref(rec.loop);
  // 0 after the end of input or SIGTERM, 1 after a lost name; setup failures return 1 earlier.
  return rec.exitCode;
}

}  // namespace

// An exception that reaches here is printed on stderr and ends the process with 1.
int main() {
  try {
    return record();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "parlette-bus-recorder: %s\n", e.what());
    return 1;
  }
}
