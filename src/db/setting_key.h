// The kinds of the described settings: each key of the settings table is
// declared once, with its kind and default, and the generated
// contract/settings.h gives one constant of these types per key. The
// accessors of db/settings.h take only these, so a key nobody declared does
// not compile. Plain constants; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl::settings {

enum class SettingType {
  Text,    // the text as stored
  Flag,    // on when exactly "true"
  Switch,  // on for "1" or "true" in any letter case
  F32,     // a decimal number
  I64,     // a whole number
  Json,    // a JSON document
};

struct TextKey {
  std::string_view key;
  std::optional<std::string_view> fallback = std::nullopt;
};
struct FlagKey {
  std::string_view key;
  bool fallback = false;
};
struct SwitchKey {
  std::string_view key;
  bool fallback = false;
};
struct F32Key {
  std::string_view key;
  float fallback = 0.0f;
};
struct I64Key {
  std::string_view key;
  std::int64_t fallback = 0;
};
struct JsonKey {
  std::string_view key;
  std::string_view fallback = "null";  // JSON text
};

struct DeclaredSetting {
  std::string_view key;
  SettingType type;
};

// Why `value` cannot be stored under a key of `type` ("expected a whole
// number"), or nothing when it can. The empty text is every kind's "back to
// the default".
std::optional<std::string> setting_value_fault(SettingType type, std::string_view value);

}  // namespace tvl::settings
