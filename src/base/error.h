// Error values with a chain of context texts, and Result<T>.
// The outermost context is the user-facing message at a command boundary;
// full() joins the whole chain with ": " for logs. Values are plain data and
// may cross threads.
#pragma once

#include <cassert>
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

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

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

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  Result context(std::string outer) && {
    if (!ok()) std::get<1>(v_).context(std::move(outer));
    return std::move(*this);
  }

  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }
  Result context(std::string outer) && {
    if (error_) error_->context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Error make_error(std::string message) { return Error(std::move(message)); }

namespace detail {
template <typename T>
T take_value(Result<T>&& r) {
  return std::move(r).value();
}
inline void take_value(Result<void>&&) {}
}  // namespace detail

}  // namespace tvl

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define TRY(expr)                                          \
  ({                                                       \
    auto tvl_try_result_ = (expr);                         \
    if (!tvl_try_result_.ok()) return std::move(tvl_try_result_).error(); \
    ::tvl::detail::take_value(std::move(tvl_try_result_)); \
  })
