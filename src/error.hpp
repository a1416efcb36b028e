// Errors are values: a failure carries one message, built where it happens and passed up unchanged.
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

// The result of an operation that yields nothing: empty on success, the error otherwise.
using Status = std::optional<Error>;

// A value of type T, or the error that prevented it.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}    // NOLINT(google-explicit-constructor)
  Expected(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace zol

// Returns early from the enclosing function with the error of a Status expression, if any.
#define ZOL_TRY(expr)                              \
  do {                                             \
    if (::zol::Status zol_try_status_ = (expr)) {  \
      return *std::move(zol_try_status_);          \
    }                                              \
  } while (false)
