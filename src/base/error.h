// Error values with a chain of context texts, and Result<T, E>.
// The outermost context is the user-facing message at a command boundary;
// full() joins the whole chain with ": " for logs. Values are plain data and
// may cross threads.
#pragma once

#include <cassert>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>  // for the files that still reach std::variant through here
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

// The value and the error share one union rather than a std::variant: the
// variant's visitation machinery, instantiated for every T in every file,
// was a large part of the test build's compile time.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
  static constexpr bool kNothrowMove =
      std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>;

 public:
  Result(T value) : value_(std::move(value)), ok_(true) {}
  Result(E error) : error_(std::move(error)), ok_(false) {}
  // A Result of an optional takes its inner value, or none, as it is: a
  // handler answering "a record or null" returns either one directly.
  template <typename U>
  requires std::same_as<T, std::optional<U>> Result(U value) : value_(T(std::move(value))), ok_(true) {}
  Result(std::nullopt_t) requires kIsOptional<T> : value_(), ok_(true) {}

  Result(const Result& o) requires(std::is_copy_constructible_v<T>&& std::is_copy_constructible_v<E>) : ok_(o.ok_) {
    if (ok_)
      std::construct_at(&value_, o.value_);
    else
      std::construct_at(&error_, o.error_);
  }
  Result(Result&& o) noexcept(kNothrowMove) requires(std::is_move_constructible_v<T>&& std::is_move_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_)
      std::construct_at(&value_, std::move(o.value_));
    else
      std::construct_at(&error_, std::move(o.error_));
  }
  Result& operator=(const Result& o) requires(std::is_copy_constructible_v<T>&& std::is_copy_assignable_v<T>&&
                                                  std::is_copy_constructible_v<E>&& std::is_copy_assignable_v<E>) {
    if (ok_ && o.ok_) {
      value_ = o.value_;
    } else if (!ok_ && !o.ok_) {
      error_ = o.error_;
    } else {
      Result copy(o);  // a copy that throws leaves this one as it was
      replace(std::move(copy));
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(
      kNothrowMove&& std::is_nothrow_move_assignable_v<T>&& std::is_nothrow_move_assignable_v<
          E>) requires(std::is_move_constructible_v<T>&& std::is_move_assignable_v<T>&&
                           std::is_move_constructible_v<E>&& std::is_move_assignable_v<E>) {
    if (ok_ && o.ok_)
      value_ = std::move(o.value_);
    else if (!ok_ && !o.ok_)
      error_ = std::move(o.error_);
    else
      replace(std::move(o));
    return *this;
  }
  ~Result() { destroy(); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return value_;
  }
  const T& value() const& {
    assert(ok());
    return value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(error_);
  }

  Result context(std::string outer) && requires std::same_as<E, Error> {
    if (!ok()) error_.context(std::move(outer));
    return std::move(*this);
  }

  T value_or(T fallback) && { return ok() ? std::move(value_) : std::move(fallback); }

  // Results of comparable values and errors compare by both (tests do).
  friend bool operator==(const Result& a,
                         const Result& b) requires std::equality_comparable<T> && std::equality_comparable<E> {
    if (a.ok_ != b.ok_) return false;
    return a.ok_ ? static_cast<bool>(a.value_ == b.value_) : static_cast<bool>(a.error_ == b.error_);
  }

 private:
  void destroy() {
    if (ok_)
      std::destroy_at(&value_);
    else
      std::destroy_at(&error_);
  }
  // Takes the other side's alternative. A move that throws here would leave
  // neither alternative alive, so it ends the program instead.
  void replace(Result&& o) noexcept {
    destroy();
    ok_ = o.ok_;
    if (ok_)
      std::construct_at(&value_, std::move(o.value_));
    else
      std::construct_at(&error_, std::move(o.error_));
  }

  union {
    T value_;
    E error_;
  };
  bool ok_;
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
