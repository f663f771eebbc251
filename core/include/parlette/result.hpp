#pragma once
// One small value-or-error type: core operations answer values and never throw.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlette {

// The value of an operation that succeeds without an answer.
struct Unit {
  bool operator==(const Unit&) const = default;
};

// A file-system failure, as text for a log line.
struct IoError {
  std::string message;
};

template <class T, class E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "value and error types must differ");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only valid when ok().
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T* operator->() const { return &std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  // Only valid when !ok().
  const E& error() const& { return std::get<1>(v_); }

  T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, E> v_;
};

}  // namespace parlette
