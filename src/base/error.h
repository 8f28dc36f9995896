// Error values with a chain of context texts, and Result<T, E>.
// The outermost context is the user-facing message at a command boundary;
// full() joins the whole chain with ": " for logs. Values are plain data and
// may cross threads.
#pragma once

#include <cassert>
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tvl {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Adds an outer context; the new text becomes message().
  Error&& context(std::string outer) && {
    chain_.push_back(std::move(outer));
    return std::move(*this);
  }
  Error& context(std::string outer) & {
    chain_.push_back(std::move(outer));
    return *this;
  }

  // Outermost text: what a command answers.
  const std::string& message() const {
    static const std::string kEmpty;
    return chain_.empty() ? kEmpty : chain_.back();
  }
  // Outermost first, causes after, joined with ": ".
  std::string full() const {
    std::string out;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      if (!out.empty()) out += ": ";
      out += *it;
    }
    return out;
  }
  // Innermost first.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

// A value or an error. `E` is Error unless a module has richer failures
// (a refusal code, a stage) that callers branch on.
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  // A Result of an optional takes its inner value, or none, as it is: a
  // handler answering "a record or null" returns either one directly.
  template <typename U>
  requires std::same_as<T, std::optional<U>> Result(U value) : v_(std::in_place_index<0>, T(std::move(value))) {}
  Result(std::nullopt_t) requires kIsOptional<T> : v_(std::in_place_index<0>, T()) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  Result context(std::string outer) && requires std::same_as<E, Error> {
    if (!ok()) std::get<1>(v_).context(std::move(outer));
    return std::move(*this);
  }

  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }

  // Results of comparable values and errors compare by both (tests do).
  friend bool operator==(const Result& a,
                         const Result& b) requires std::equality_comparable<T> && std::equality_comparable<E> {
    return a.v_ == b.v_;
  }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }
  Result context(std::string outer) && requires std::same_as<E, Error> {
    if (error_) error_->context(std::move(outer));
    return std::move(*this);
  }
  friend bool operator==(const Result& a, const Result& b) requires std::equality_comparable<E> {
    return a.error_ == b.error_;
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

inline Error make_error(std::string message) { return Error(std::move(message)); }

namespace detail {
template <typename T, typename E>
T take_value(Result<T, E>&& r) {
  return std::move(r).value();
}
template <typename E>
void take_value(Result<void, E>&&) {}
}  // namespace detail

}  // namespace tvl

// Evaluates a Result expression of any error type; on failure returns its
// error from the enclosing function, otherwise yields the value.
#define TRY(expr)                                                         \
  ({                                                                      \
    auto tvl_try_result_ = (expr);                                        \
    if (!tvl_try_result_.ok()) return std::move(tvl_try_result_).error(); \
    ::tvl::detail::take_value(std::move(tvl_try_result_));                \
  })
