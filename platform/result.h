// The one way a failure travels: a value or an error with its message.
//
// Typical usage:
//
//   kv::Result<Settings> LoadSettings(const std::string& path) {
//     KV_TRY_ASSIGN(std::string text, ReadFile(path));     // passes the error up unchanged
//     if (text.empty()) return kv::Error("settings file " + path + " is empty");
//     return ParseSettings(text);
//   }
//
//   kv::Result<void> Save() {
//     KV_TRY(WriteFile(path_, text));
//     return {};                                           // success
//   }
//
//   auto settings = LoadSettings(path);
//   if (!settings) LogError(settings.message());
//
// A caller that needs more than a message names its own error type: Result<Scenario, ScenarioError>.
//
// Nothing here throws; reading value() of an error (or error() of a value) is a programming fault and
// aborts.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  // Prefixes the message with where the failure was met ("settings.json: " + message).
  Error& Prefix(std::string_view context) {
    message.insert(0, std::string(context));
    return *this;
  }
};

// E is the error's type: Error unless a caller needs more parts than a message (a scenario file's
// line and column, say); it must carry the message in a `message` field.
template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, E>, "Result of its own error type is ambiguous");

 public:
  using value_type = T;
  using error_type = E;
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, E> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return Check(), std::get<0>(v_); }
  const T& value() const& { return Check(), std::get<0>(v_); }
  T&& value() && { return Check(), std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const& { return CheckError(), std::get<1>(v_); }
  E&& error() && { return CheckError(), std::get<1>(std::move(v_)); }
  const std::string& message() const { return error().message; }

 private:
  void Check() const {
    if (!ok()) std::abort();
  }
  void CheckError() const {
    if (ok()) std::abort();
  }
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& {
    if (!error_) std::abort();
    return *error_;
  }
  E&& error() && {
    if (!error_) std::abort();
    return std::move(*error_);
  }
  const std::string& message() const { return error().message; }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace kv

// Returns the error of `expr` (a Result) from the enclosing function, which returns any Result.
#define KV_TRY(expr)                                               \
  do {                                                             \
    auto&& kv_try_result_ = (expr);                                \
    if (!kv_try_result_) return std::move(kv_try_result_).error(); \
  } while (0)

#define KV_TRY_CONCAT_INNER_(a, b) a##b
#define KV_TRY_CONCAT_(a, b) KV_TRY_CONCAT_INNER_(a, b)
// Declares `decl` from the value of `expr`, or returns its error: KV_TRY_ASSIGN(auto text, ReadFile(p)).
#define KV_TRY_ASSIGN(decl, expr) KV_TRY_ASSIGN_IMPL_(KV_TRY_CONCAT_(kv_try_r_, __LINE__), decl, expr)
#define KV_TRY_ASSIGN_IMPL_(tmp, decl, expr) \
  auto&& tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error();   \
  decl = std::move(tmp).value()
