// Errors are values: a message with an optional cause. Commands answer with the outermost
// message; standard-error lines print the whole chain.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorpell {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // Wraps this error under a context message: the context becomes the outermost message.
  [[nodiscard]] Error context(std::string message) const& {
    return Error(std::move(message), *this);
  }
  [[nodiscard]] Error context(std::string message) && {
    return Error(std::move(message), std::move(*this));
  }

  // What a command answers: the outermost message only.
  [[nodiscard]] const std::string& outer() const noexcept { return message_; }
  // What a standard-error line prints: every message from the outermost in, joined by ": ".
  [[nodiscard]] std::string chain() const;

  [[nodiscard]] const Error* cause() const noexcept { return cause_.get(); }

  friend bool operator==(const Error& a, const Error& b) { return a.chain() == b.chain(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// A value or an error. Small on purpose: the standard one is not available to every compiler
// that builds this code.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  [[nodiscard]] Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(implicit)

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  [[nodiscard]] Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace vorpell

#define VORPELL_CONCAT_INNER_(a, b) a##b
#define VORPELL_CONCAT_(a, b) VORPELL_CONCAT_INNER_(a, b)

// Returns the error of `expr` from the enclosing function, if it failed.
#define VORPELL_TRY(expr)                            \
  do {                                               \
    auto vorpell_try_result_ = (expr);               \
    if (!vorpell_try_result_.ok()) {                 \
      return std::move(vorpell_try_result_).error(); \
    }                                                \
  } while (false)

// Declares or assigns `lhs` from the value of `expr`, or returns its error.
#define VORPELL_TRY_ASSIGN(lhs, expr) \
  VORPELL_TRY_ASSIGN_IMPL_(VORPELL_CONCAT_(vorpell_try_result_, __LINE__), lhs, expr)
#define VORPELL_TRY_ASSIGN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) {                               \
    return std::move(tmp).error();               \
  }                                              \
  lhs = std::move(tmp).value()
