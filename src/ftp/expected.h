// Expected<T, E>: a value or a typed error, for the transport layers whose
// callers need more than an error text (whether a failure was a time-out,
// which server reply caused it). Plain value type.
#pragma once

#include <utility>
#include <variant>

namespace tvl::ftp {

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Void success for Expected.
struct Done {};

}  // namespace tvl::ftp
