#pragma once
// The session secret, one credential entry per chat server origin, with a time limit on every
// credential-store call and an in-memory fallback once the store failed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "parlette/result.hpp"
#include "services/failure.hpp"

namespace parlette::services {

inline constexpr std::string_view kSecretService = "app.parlette.desktop";
inline constexpr std::chrono::milliseconds kSecretCallTimeout{10000};
inline constexpr std::size_t kMaxSecretBytes = 4096;
inline constexpr std::string_view kSecretDownLog =
    "keychain unavailable: session kept in memory for this run";

// One answer of the credential store.
struct StoreReply {
  enum class Status { Ok, NotFound, Error };
  Status status = Status::Error;
  std::string value;  // the secret read (Ok of a read)
  std::string error;  // the store's error text (Error)
};

// The credential store itself. Each call runs on its own "blocking-call" thread and may block
// for ever; a late answer is discarded. Implementations must be safe to call from any thread.
class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  virtual StoreReply read(const std::string& service, const std::string& account) = 0;
  virtual StoreReply write(const std::string& service, const std::string& account,
                           const std::string& secret) = 0;
  // No such entry answers NotFound or Ok; both count as success.
  virtual StoreReply remove(const std::string& service, const std::string& account) = 0;
};

class SecretStore {
 public:
  struct Hooks {
    std::function<void(std::string_view)> log;  // one shell log line
    std::function<void()> emitSecretDown;       // "shell://secret-down" with {}
  };
  SecretStore(std::shared_ptr<SecretBackend> backend, std::string account, Hooks hooks);

  // secret_get: the secret, or nullopt (null) when none is stored. Blocks up to the call limit.
  Result<std::optional<std::string>, Failure> get();
  // secret_set: "secret: empty" / "secret: too long"; otherwise succeeds once memory holds it.
  Result<Unit, Failure> set(std::string_view value);
  // secret_delete.
  Result<Unit, Failure> remove();

  bool down() const { return down_.load(); }

 private:
  friend class SecretStoreTestSeam;
  enum class Op { Read, Write, Remove };
  // The credential-store call on a fresh "blocking-call" thread; nullopt when it counts as failed.
  std::optional<StoreReply> callStore(Op op, const std::string& value);
  void announceIfDown();

  std::shared_ptr<SecretBackend> backend_;
  const std::string service_{kSecretService};
  const std::string account_;
  Hooks hooks_;
  std::chrono::milliseconds callTimeout_ = kSecretCallTimeout;
  std::mutex memoryMutex_;
  std::map<std::string, std::string> memory_;
  std::atomic<bool> down_{false};
  std::atomic<bool> announced_{false};
};

// Tests only: a shorter call limit, so that a hanging store does not cost 10 s per case.
class SecretStoreTestSeam {
 public:
  static void setCallTimeout(SecretStore& store, std::chrono::milliseconds timeout) {
    store.callTimeout_ = timeout;
  }
};

}  // namespace parlette::services
