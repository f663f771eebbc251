// The secret store against the real Secret Service (gnome-keyring in this test's own session),
// and against a stand-in service on the bus that takes every call and never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dbus_stand_in.hpp"
#include "services/linux/libsecret_backend.hpp"
#include "services/secret/secret_store.hpp"

namespace parlette::services {
namespace {

using namespace std::chrono_literals;

// Builds a SecretStore on the libsecret backend with hooks that fill logs and downEvents. Those
// two members are declared before store, so they exist before its hooks can run.
struct Store {
  explicit Store(std::string account)
      : store(std::make_shared<linux_backend::LibsecretBackend>(), std::move(account),
              SecretStore::Hooks{[this](std::string_view l) { logs.emplace_back(l); },
                                 [this] { ++downEvents; }}) {}
  std::vector<std::string> logs;
  int downEvents = 0;
  SecretStore store;
};

// Presence alone picks the session. Keyring tests skip when it is set and the hang test skips when
// it is not.
bool inHangSession() { return std::getenv("PARLETTE_TEST_SECRET_HANG") != nullptr; }

TEST(SecretKeyring, SetGetDeleteWithOneEntryPerOrigin) {
  if (inHangSession()) GTEST_SKIP() << "needs the keyring session";
  // The two accounts differ only by origin, so they must get separate entries.
  Store a("session@https://a.example");
  Store b("session@https://b.example:8443");
  // value() holds an optional, which is empty when nothing is stored.
  EXPECT_EQ(a.store.get().value(), std::nullopt);
  ASSERT_TRUE(a.store.set("token-a").ok());
  ASSERT_TRUE(b.store.set("token-b \u00e9").ok());
  EXPECT_EQ(a.store.get().value(), std::optional<std::string>("token-a"));
  EXPECT_EQ(b.store.get().value(), std::optional<std::string>("token-b \u00e9"));
  ASSERT_TRUE(a.store.set("token-a2").ok());  // replaces, one entry
  EXPECT_EQ(a.store.get().value(), std::optional<std::string>("token-a2"));
  ASSERT_TRUE(a.store.remove().ok());
  // Removing an entry that is already gone still succeeds.
  ASSERT_TRUE(a.store.remove().ok());
  EXPECT_EQ(a.store.get().value(), std::nullopt);
  EXPECT_EQ(b.store.get().value(), std::optional<std::string>("token-b \u00e9"));
  // A working keyring raises no down state, no down event and no log.
  EXPECT_FALSE(a.store.down() || b.store.down());
  EXPECT_EQ(a.downEvents + b.downEvents, 0);
  EXPECT_TRUE(a.logs.empty());
}

// The stored secret outlives the process that wrote it: a second process (a later run) reads it.
TEST(SecretKeyring, AnotherProcessReadsTheStoredSecret) {
  if (inHangSession()) GTEST_SKIP() << "needs the keyring session";
  Store writer("session@https://restart.example");
  ASSERT_TRUE(writer.store.set("kept-across-runs").ok());

  // The child gets this process's environment plus PARLETTE_TEST_EXPECT_SECRET. That variable is
  // what stops SecretChild from skipping.
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "PARLETTE_TEST_EXPECT_SECRET", "kept-across-runs", TRUE);
  // Runs this same test binary, filtered to the child test only.
  const gchar* argv[] = {SECRET_KEYRING_TEST_BIN, "--gtest_filter=SecretChild.*", nullptr};
  gint status = -1;
  GError* error = nullptr;
  gchar* out = nullptr;
  // g_spawn_sync blocks until the child exits, capturing its stdout and sending its stderr to
  // /dev/null.
  const gboolean spawned =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                   nullptr, &out, nullptr, &status, &error);
  g_strfreev(env);
  ASSERT_TRUE(spawned) << (error != nullptr ? error->message : "");
  const std::string output = out != nullptr ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  // A skipped child also exits with success, so the output must show one test passed to prove the
  // read really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // Removes the entry so later runs start without it.
  ASSERT_TRUE(writer.store.remove().ok());
}

TEST(SecretChild, ReadsTheStoredSecret) {
  const char* expected = std::getenv("PARLETTE_TEST_EXPECT_SECRET");
  if (expected == nullptr) GTEST_SKIP() << "started by AnotherProcessReadsTheStoredSecret";
  Store reader("session@https://restart.example");
  EXPECT_EQ(reader.store.get().value(), std::optional<std::string>(expected));
}

// The real 10 s limit, against a Secret Service that takes calls and never answers.
TEST(SecretHang, NullAfterTheLimitThenMemoryAtOnce) {
  if (!inHangSession()) GTEST_SKIP() << "runs in its own session without a keyring";
  // The bus takes every call to the Secret Service name and owns that name, so libsecret reaches
  // it and waits.
  testing::StandInBus bus;
  bus.swallowCallsTo("org.freedesktop.secrets");
  bus.ownName("org.freedesktop.secrets");
  Store s("session@https://hang.example");

  const auto t0 = std::chrono::steady_clock::now();
  // The first read blocks for the full limit and then returns no value. It must finish within 2 s
  // after the limit.
  EXPECT_EQ(s.store.get().value(), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, kSecretCallTimeout);
  EXPECT_LT(waited, kSecretCallTimeout + 2s);
  EXPECT_EQ(s.downEvents, 1);
  EXPECT_EQ(s.logs, std::vector<std::string>{std::string(kSecretDownLog)});

  const auto t1 = std::chrono::steady_clock::now();
  // Once down, set, get and remove are served from memory, well under 500 ms, and raise no second
  // down event.
  EXPECT_TRUE(s.store.set("in-memory").ok());
  EXPECT_EQ(s.store.get().value(), std::optional<std::string>("in-memory"));
  EXPECT_TRUE(s.store.remove().ok());
  EXPECT_EQ(s.store.get().value(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 500ms);
  EXPECT_EQ(s.downEvents, 1);
}

}  // namespace
}  // namespace parlette::services
