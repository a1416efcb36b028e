// Errors are values: a failure carries one message, built where it happens and passed up unchanged.
// One family of results carries them: Expected<T> (a value or an error), and Status, which is
// Expected<void> (nothing or an error); the system-call seam uses the same two with the system's
// cause as the error. Results are [[nodiscard]] (the project's warnings make dropping one a build
// error), and ZOL_TRY / ZOL_TRY_ASSIGN return early with the error of a failed one.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zol {

// A failure with its one-line message (a service answer quoted inside it may hold line feeds).
struct Error {
  std::string message;
};

// A value of type T, or the error that prevented it. The error is an Error, a message, everywhere
// but at the system-call seam, where it is the system's own cause (platform::SystemError) until
// the caller, who knows the operation and the path, turns it into a message.
template <class T, class E = Error>
class [[nodiscard]] Expected {
 public:
  // Success with value.
  Expected(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // Failure with error.
  Expected(E error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  // Whether the operation succeeded, so that value() holds its result.
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value (valid only when ok()).
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error (valid only when !ok()).
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// The result of an operation that yields nothing: success, or the error that prevented it. It has
// no truth value, so that a reader never has to ask whether truth means success or failure.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  // Success.
  Expected() = default;
  // Failure with error.
  Expected(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  // Whether the operation succeeded.
  bool ok() const { return !error_.has_value(); }

  // The error (valid only when !ok()).
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

// The result of an operation that yields nothing but can fail with a message.
using Status = Expected<void>;

}  // namespace zol

// Evaluates expr, a Status or an Expected, and returns its error from the enclosing function when
// it failed. The enclosing function returns a Status or an Expected of any type with the same
// kind of error.
#define ZOL_TRY(expr)                                           \
  do {                                                          \
    if (auto zol_try_result_ = (expr); !zol_try_result_.ok()) { \
      return std::move(zol_try_result_).error();                \
    }                                                           \
  } while (false)

// Evaluates expr, an Expected, and returns its error from the enclosing function when it failed;
// otherwise moves its value into lhs, a declaration or an assignable expression:
//   ZOL_TRY_ASSIGN(std::string path, configPath(env));
// It expands to several statements, so it stands on its own in a block, never as the body of an
// unbraced if or loop; lhs may not hold an unparenthesized comma.
#define ZOL_TRY_ASSIGN(lhs, expr) ZOL_TRY_ASSIGN_IMPL_(ZOL_TRY_CONCAT_(zol_try_value_, __LINE__), lhs, expr)

#define ZOL_TRY_CONCAT_INNER_(a, b) a##b
#define ZOL_TRY_CONCAT_(a, b) ZOL_TRY_CONCAT_INNER_(a, b)
#define ZOL_TRY_ASSIGN_IMPL_(result, lhs, expr)       \
  auto result = (expr);                               \
  if (!result.ok()) return std::move(result).error(); \
  lhs = std::move(result).value()
