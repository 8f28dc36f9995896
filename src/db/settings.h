// The key-value settings table: values are text, read by key at the moment
// of use and written by upsert. A missing row and a NULL value both read as
// nothing. The helpers take a borrowed connection (see DbPool). The program
// reads its settings through the typed accessors of tvl::settings, whose keys
// are declared; the plain form by key text serves the settings commands,
// which take any key the page writes.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "contract/settings.h"
#include "db/connection.h"
#include "db/setting_key.h"

namespace tvl::db {

Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key);
// Inserts the key or replaces its value; a null value stores NULL.
Status upsert_setting(Connection& conn, std::string_view key, std::optional<std::string_view> value);

// The folder of the catalog derivative store: the setting
// catalog_derivatives_dir when it is not blank (as stored), else the
// default folder in the roaming application data folder. Read errors fall
// back to the default; fails only when that folder cannot be named.
Result<std::filesystem::path> catalog_derivatives_dir(const StateRegistry& registry);
class DbPool;
// The same on a pool at hand.
Result<std::filesystem::path> catalog_derivatives_dir(DbPool& pool);

}  // namespace tvl::db

namespace tvl::settings {

// The declared settings, read and written by their constants
// (settings::keys::kAutoStampThreshold). A stored text the key's kind cannot
// hold reads as the key's default, with a warning in the log, so one bad row
// never stops the feature that reads it; a read failure is an error.

// The stored text, else the default (which may be none).
Result<std::optional<std::string>> get(db::Connection& conn, const TextKey& key);
// Exactly "true" is on, a missing row gives the default, any other text
// is off.
Result<bool> get(db::Connection& conn, const FlagKey& key);
// "1", or "true" in any letter case, is on; a missing row gives the default;
// any other text ("0", "yes", " 1", "") is off.
Result<bool> get(db::Connection& conn, const SwitchKey& key);
Result<float> get(db::Connection& conn, const F32Key& key);
Result<std::int64_t> get(db::Connection& conn, const I64Key& key);
Result<Json> get(db::Connection& conn, const JsonKey& key);

// The text stored under a declared key as it is, for a reader with rules of
// its own (a range, blanks allowed, words for off).
template <typename Key>
Result<std::optional<std::string>> stored_text(db::Connection& conn, const Key& key) {
  return db::read_setting(conn, key.key);
}

// Writes the text of a declared key; a null value stores NULL.
template <typename Key>
Status set_text(db::Connection& conn, const Key& key, std::optional<std::string_view> value) {
  return db::upsert_setting(conn, key.key, value);
}
// A flag as "true" or "false", a document as its JSON text. Exactly a bool or
// a Json: a text must not turn into a flag or a JSON string on the way.
Status set_flag(db::Connection& conn, const FlagKey& key, bool on);
template <std::same_as<bool> B>
Status set(db::Connection& conn, const FlagKey& key, B on) {
  return set_flag(conn, key, on);
}
template <std::same_as<Json> J>
Status set(db::Connection& conn, const JsonKey& key, const J& value) {
  return db::upsert_setting(conn, key.key, value.dump());
}

// Switches are stored as text and read in one of two ways, chosen by key:
// exactly "true" (four characters, case-sensitive) is on, anything else off.
bool is_exactly_true(const std::optional<std::string>& value);
// "1", or "true" in any letter case, is on; a missing row or NULL gives
// `when_missing`; any other text ("0", "yes", " 1", "") is off.
bool is_switch_on(const std::optional<std::string>& value, bool when_missing);

}  // namespace tvl::settings
