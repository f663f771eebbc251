#pragma once
// Test side of the session bus: a private connection served by its own thread and main context,
// so that services under test (on the default context of the test thread) can call it
// synchronously and it can call them while the test thread pumps.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace parlette::testing {

class StandInBus {
 public:
  StandInBus();
  ~StandInBus();
  StandInBus(const StandInBus&) = delete;
  StandInBus& operator=(const StandInBus&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Runs fn on the stand-in thread and waits, pumping the test thread's default context.
  void run(const std::function<void()>& fn);
  // Owns `name` (waits until the bus granted it).
  void ownName(const std::string& name);
  // Incoming method calls to `name` (or to this connection) are taken and never answered.
  void swallowCallsTo(const std::string& name);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GThread* thread_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::string swallowed_;
  guint filterId_ = 0;
};

// Pumps the default main context until pred() holds or the time is up; answers pred().
bool pumpUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace parlette::testing
