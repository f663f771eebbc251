#include "dbus_stand_in.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace parlette::testing {

// Each round dispatches at most one pending source without blocking; when nothing was pending it
// sleeps 2 ms instead of spinning. The deadline is checked only while pred() is false.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

StandInBus::StandInBus() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Pushed around connection creation so that the connection's callbacks are dispatched on
  // context_ rather than on the test thread's context.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, so it gets a unique name
    // and can own names.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  g_main_context_pop_thread_default(context_);
  // Nothing has been started yet at this point, so throwing leaves no running thread.
  if (connection_ == nullptr) {
    const std::string why = error != nullptr ? error->message : "no session bus";
    g_clear_error(&error);
    throw std::runtime_error(why);
  }
  // The loop thread makes context_ its own thread-default while it runs, matching the push done at
  // creation.
  thread_ = g_thread_new(
      "stand-in",
      [](gpointer data) -> gpointer {
        auto* self = static_cast<StandInBus*>(data);
        g_main_context_push_thread_default(self->context_);
        g_main_loop_run(self->loop_);
        g_main_context_pop_thread_default(self->context_);
        return nullptr;
      },
      this);
}

StandInBus::~StandInBus() {
  // The loop is stopped and its thread joined before the connection closes, so no dispatch on
  // context_ runs during teardown.
  g_main_loop_quit(loop_);
  g_thread_join(thread_);
  if (filterId_ != 0) g_dbus_connection_remove_filter(connection_, filterId_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void StandInBus::run(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  // The job lives on the caller's stack; run waits, up to 60 s, for done, which is set only after
  // fn returns.
  struct Job {
    const std::function<void()>* fn;
    std::atomic<bool>* done;
  } job{&fn, &done};
  // context_ is held by the running loop thread, so the callback is queued there rather than run
  // on the caller's thread.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        (*j->fn)();
        j->done->store(true);
        return G_SOURCE_REMOVE;
      },
      &job);
  // Pumping the caller's default context while waiting lets fn make synchronous calls to services
  // that answer on the test thread.
  pumpUntil([&done] { return done.load(); }, std::chrono::milliseconds(60000));
}

void StandInBus::ownName(const std::string& name) {
  run([&] {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name.c_str(), 4U /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      g_clear_error(&error);
      return;
    }
    g_variant_unref(reply);
  });
}

void StandInBus::swallowCallsTo(const std::string& name) {
  swallowed_ = name;
  // GDBus hands the filter ownership of the message: a dropped call must be unreffed, and
  // returning nullptr means no reply is ever sent.
  filterId_ = g_dbus_connection_add_filter(
      connection_,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
         gpointer data) -> GDBusMessage* {
        const auto* self = static_cast<StandInBus*>(data);
        // Clients may address the owner by its unique name once they looked it up.
        const gchar* to = g_dbus_message_get_destination(message);
        // Both the well-known name and this connection's unique name are matched, since either can
        // address the owner.
        if (incoming == TRUE &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            (g_strcmp0(to, self->swallowed_.c_str()) == 0 ||
             g_strcmp0(to, g_dbus_connection_get_unique_name(self->connection_)) == 0)) {
          g_object_unref(message);
          return nullptr;  // taken, never answered
        }
        return message;
      },
      this, nullptr);
}

}  // namespace parlette::testing
