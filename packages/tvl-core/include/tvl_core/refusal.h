// The library's only error: a fixed kebab-case refusal code, and Refusable<T>,
// a value or a refusal. Codes are static texts without detail; a refused call
// has no side effects. Plain values, safe to share between threads.
#pragma once

#include <cassert>
#include <string_view>
#include <utility>
#include <variant>

namespace tvl_core {

enum class RefusalCode {
  EmptyFields,
  NotJpeg,
  WalkError,
  MultipleXmp,
  MultipleApp13,
  ExistingApp13,
  ExtendedXmp,
  XmpNotUtf8,
  PacketTooBig,
  UnmappedTag,
  XmpStructure,
  XmpMultipleDescriptions,
  XmpConflict,
  XmpNsMismatch,
  XmpStruct,
  XmpAttrSyntax,
  XmpNestedDescription,
  IimCharset,
  PsirHeader,
  PsirParse,
  IimParse,
  IimExtended,
  IfdOffset,
  IfdBounds,
  SubifdPointer,
  // A field's tag or value is not valid UTF-8.
  FieldNotUtf8,
  // A value holds a control character that XML 1.0 forbids (C0 other than
  // tab, line feed and carriage return); other readers reject such packets.
  FieldControlChar,
};

// The code's text, for example "walk-error".
std::string_view code_text(RefusalCode code);

template <typename T>
class [[nodiscard]] Refusable {
 public:
  Refusable(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Refusable(RefusalCode code) : v_(std::in_place_index<1>, code) {}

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

  RefusalCode refusal() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, RefusalCode> v_;
};

}  // namespace tvl_core
