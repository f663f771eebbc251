/*
 * Keeps one secret for one account in a credential backend, running each backend call on a
 * detached thread and waiting at most callTimeout_ for its answer. get, set and remove share an
 * in-memory map guarded by memoryMutex_; set and remove change memory before calling the backend,
 * so their success never depends on it. Any call that throws, times out or answers Error sets
 * down_. After that no backend call is made, and get answers from memory only. announceIfDown
 * reports the down state through the hooks at most once per store.
 */
#include "services/secret/secret_store.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

namespace parlette::services {
namespace {

// What the waiting command and the blocking-call thread share; the thread may outlive the wait.
struct CallState {
  // Guards reply and finished, which the worker writes and the waiting caller reads.
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<StoreReply> reply;
  // The wait predicate. reply may still be empty when finished is true, namely when the backend
  // threw.
  bool finished = false;
};

// Gives failures the same "secret: " prefix as set's own messages; a what() of "x" becomes
// "secret: x".
Failure internalFailure(const char* what) { return Failure{std::string("secret: ") + what}; }

}  // namespace

SecretStore::SecretStore(std::shared_ptr<SecretBackend> backend, std::string account, Hooks hooks)
    : backend_(std::move(backend)), account_(std::move(account)), hooks_(std::move(hooks)) {}

std::optional<StoreReply> SecretStore::callStore(Op op, const std::string& value) {
  // Shared ownership lets a worker that answers after the timeout still write into a live
  // CallState once callStore has returned.
  auto state = std::make_shared<CallState>();
  try {
    std::thread worker(
        [state, backend = backend_, op, service = service_, account = account_, value]() {
          pthread_setname_np(pthread_self(), "blocking-call");
          std::optional<StoreReply> reply;
          try {
            switch (op) {
              case Op::Read:
                reply = backend->read(service, account);
                break;
              case Op::Write:
                reply = backend->write(service, account, value);
                break;
              case Op::Remove:
                reply = backend->remove(service, account);
                break;
            }
          } catch (...) {
            // An exception leaves an empty reply, which the caller counts as failure just like a
            // timeout.
            reply.reset();  // ended without answering
          }
          // The result is published under the mutex before notifying, so the waiter's predicate
          // sees finished and reply together.
          const std::lock_guard lock(state->mutex);
          state->reply = std::move(reply);
          state->finished = true;
          state->answered.notify_all();
        });
    // Detached because the caller never joins: a backend call that blocks for ever keeps only its
    // own thread.
    worker.detach();
  } catch (const std::exception&) {
    down_.store(true);
    return std::nullopt;
  }
  std::unique_lock lock(state->mutex);
  // The predicate form ignores spurious wake-ups and yields false only when callTimeout_ passes
  // with finished still false.
  const bool done =
      state->answered.wait_for(lock, callTimeout_, [&state] { return state->finished; });
  // NotFound passes as success; timeout, an empty reply from a throwing backend, and Error all
  // mark the store down.
  if (!done || !state->reply || state->reply->status == StoreReply::Status::Error) {
    down_.store(true);
    return std::nullopt;
  }
  return std::move(state->reply);
}

void SecretStore::announceIfDown() {
  // exchange lets only the first call made after a failure announce. While the store is up,
  // announced_ stays false, so a later failure can still be reported.
  if (!down_.load() || announced_.exchange(true)) return;
  if (hooks_.log) hooks_.log(kSecretDownLog);
  if (hooks_.emitSecretDown) hooks_.emitSecretDown();
}

Result<std::optional<std::string>, Failure> SecretStore::get() {
  try {
    std::optional<std::string> answer;
    bool answered = false;
    if (!down_.load()) {
      // Ok and NotFound both count as answered; NotFound leaves answer empty without consulting
      // memory.
      if (auto reply = callStore(Op::Read, {})) {
        answered = true;
        if (reply->status == StoreReply::Status::Ok) answer = std::move(reply->value);
      }
    }
    // Memory is the source when the store was already down or when this read just failed.
    if (!answered) {
      const std::lock_guard lock(memoryMutex_);
      if (auto it = memory_.find(account_); it != memory_.end()) answer = it->second;
    }
    // Runs after the call, because that call may itself have set down_.
    announceIfDown();
    return answer;
  } catch (const std::exception& e) {
    return internalFailure(e.what());
  }
}

Result<Unit, Failure> SecretStore::set(std::string_view value) {
  if (value.empty()) return Failure{"secret: empty"};
  // kMaxSecretBytes is 4096, so a 4097-byte value is refused here before memory or the backend
  // sees it.
  if (value.size() > kMaxSecretBytes) return Failure{"secret: too long"};
  try {
    {
      const std::lock_guard lock(memoryMutex_);
      memory_[account_] = std::string(value);
    }
    // The reply is ignored: a failed write only sets down_, and the value still lives in memory
    // for get.
    if (!down_.load()) (void)callStore(Op::Write, std::string(value));
    announceIfDown();
    return Unit{};
  } catch (const std::exception& e) {
    return internalFailure(e.what());
  }
}

Result<Unit, Failure> SecretStore::remove() {
  try {
    {
      const std::lock_guard lock(memoryMutex_);
      // Erasing an absent account is a no-op, so remove succeeds even when nothing was stored.
      memory_.erase(account_);
    }
    if (!down_.load()) (void)callStore(Op::Remove, {});
    announceIfDown();
    return Unit{};
  } catch (const std::exception& e) {
    return internalFailure(e.what());
  }
}

}  // namespace parlette::services
