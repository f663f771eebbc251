/*
 * Drives SecretStore against an in-process backend whose mode makes each call work, fail, or block
 * until released. The tests check how entries are keyed, which values are refused, and how the
 * store falls back to memory. Harness owns the backend, the store and the counters filled by its
 * hooks. Its destructor releases any call still blocked in Hangs mode, so that call can return.
 * The tests show that after one failed or timed-out call the store stops calling the backend,
 * answers from memory, and announces the outage once.
 */
#include "services/secret/secret_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace parlette::services {
namespace {

using namespace std::chrono_literals;

// An in-process credential store that can be told to fail or to hang.
class FakeStore : public SecretBackend {
 public:
  enum class Mode { Works, Fails, Hangs };
  // mode and calls are atomic because ConcurrentFailuresAnnounceOnce reaches them from eight
  // threads at once.
  std::atomic<Mode> mode{Mode::Works};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::map<std::string, std::string> entries;
  // A single promise shared by every hanging call. Setting it once wakes all of them.
  std::promise<void> release;
  std::shared_future<void> released{release.get_future().share()};

  // Every call is counted before the mode is applied, including calls that fail or hang. The mutex
  // guards entries only while op runs.
  StoreReply answer(const std::function<StoreReply()>& op) {
    ++calls;
    if (mode == Mode::Hangs) released.wait();
    if (mode == Mode::Fails) return StoreReply{StoreReply::Status::Error, {}, "locked"};
    const std::lock_guard lock(mutex);
    return op();
  }
  StoreReply read(const std::string& s, const std::string& a) override {
    return answer([&] {
      // Entries are keyed by service, '|', then account. The first test shows the service is
      // "app.parlette.desktop".
      auto it = entries.find(s + "|" + a);
      if (it == entries.end()) return StoreReply{StoreReply::Status::NotFound, {}, {}};
      return StoreReply{StoreReply::Status::Ok, it->second, {}};
    });
  }
  StoreReply write(const std::string& s, const std::string& a, const std::string& v) override {
    return answer([&] {
      entries[s + "|" + a] = v;
      return StoreReply{StoreReply::Status::Ok, {}, {}};
    });
  }
  StoreReply remove(const std::string& s, const std::string& a) override {
    return answer([&] {
      return StoreReply{
          entries.erase(s + "|" + a) ? StoreReply::Status::Ok : StoreReply::Status::NotFound,
          {},
          {}};
    });
  }
};

struct Harness {
  std::shared_ptr<FakeStore> backend = std::make_shared<FakeStore>();
  std::vector<std::string> logs;
  int downEvents = 0;
  SecretStore store{backend, "session@https://chat.example",
                    SecretStore::Hooks{[this](std::string_view l) { logs.emplace_back(l); },
                                       [this] { ++downEvents; }}};
  // A promise can be satisfied only once, and each Harness is destroyed once.
  ~Harness() { backend->release.set_value(); }
};

TEST(SecretStore, StoresReadsAndDeletesThroughTheStore) {
  Harness h;
  EXPECT_EQ(h.store.get().value(), std::nullopt);
  EXPECT_TRUE(h.store.set("tok-1").ok());
  EXPECT_EQ(h.backend->entries.at("app.parlette.desktop|session@https://chat.example"), "tok-1");
  EXPECT_EQ(h.store.get().value(), std::optional<std::string>("tok-1"));
  EXPECT_TRUE(h.store.remove().ok());
  EXPECT_TRUE(h.store.remove().ok());  // nothing stored: still null
  EXPECT_EQ(h.store.get().value(), std::nullopt);
  EXPECT_EQ(h.downEvents, 0);
}

TEST(SecretStore, RefusesEmptyAndOversizedValuesBeforeAnyChange) {
  Harness h;
  EXPECT_EQ(h.store.set("").error().text, "secret: empty");
  // 4097 bytes is refused and 4096 is accepted. calls staying 0 proves the checks run before the
  // backend is touched.
  EXPECT_EQ(h.store.set(std::string(4097, 'x')).error().text, "secret: too long");
  EXPECT_EQ(h.backend->calls, 0);
  EXPECT_TRUE(h.store.set(std::string(4096, 'x')).ok());
}

TEST(SecretStore, FailingStoreFallsBackToMemoryAndAnnouncesOnce) {
  Harness h;
  h.backend->mode = FakeStore::Mode::Fails;
  // The backend fails, yet set reports success because the value goes to memory.
  EXPECT_TRUE(h.store.set("tok-2").ok());
  EXPECT_TRUE(h.store.down());
  EXPECT_EQ(h.store.get().value(), std::optional<std::string>("tok-2"));
  EXPECT_TRUE(h.store.remove().ok());
  EXPECT_EQ(h.store.get().value(), std::nullopt);
  EXPECT_EQ(h.backend->calls, 1);  // down: memory only
  EXPECT_EQ(h.downEvents, 1);
  EXPECT_EQ(h.logs, std::vector<std::string>{std::string(kSecretDownLog)});
}

TEST(SecretStore, HangingStoreAnswersNullAfterTheLimitThenAtOnce) {
  Harness h;
  // Shortens the call limit to 200 ms so the hang path runs quickly.
  SecretStoreTestSeam::setCallTimeout(h.store, 200ms);
  h.backend->mode = FakeStore::Mode::Hangs;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h.store.get().value(), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_EQ(h.downEvents, 1);
  EXPECT_TRUE(h.store.set("tok-3").ok());
  EXPECT_EQ(h.store.get().value(), std::optional<std::string>("tok-3"));
  // Only the first read reached the backend. Everything after the timeout stayed in memory.
  EXPECT_EQ(h.backend->calls, 1);
  EXPECT_EQ(h.downEvents, 1);
}

TEST(SecretStore, ConcurrentFailuresAnnounceOnce) {
  Harness h;
  h.backend->mode = FakeStore::Mode::Fails;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&h] { (void)h.store.get(); });
  for (auto& t : threads) t.join();
  // Eight threads fail at the same time, but the outage is announced exactly once.
  EXPECT_EQ(h.downEvents, 1);
}

}  // namespace
}  // namespace parlette::services
