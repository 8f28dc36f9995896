// The key-value settings table: values are text, read by key at the moment
// of use and written by upsert. A missing row and a NULL value both read as
// nothing. The helpers take a borrowed connection (see DbPool).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/state.h"
#include "db/connection.h"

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

// Short names for the helpers above, as every module reads settings.
inline Result<std::optional<std::string>> get(db::Connection& conn, std::string_view key) {
  return db::read_setting(conn, key);
}
inline Status set(db::Connection& conn, std::string_view key, std::optional<std::string_view> value) {
  return db::upsert_setting(conn, key, value);
}

// Switches are stored as text and read in one of two ways, chosen by key:
// exactly "true" (four characters, case-sensitive) is on, anything else off.
bool is_exactly_true(const std::optional<std::string>& value);
// "1", or "true" in any letter case, is on; a missing row or NULL gives
// `when_missing`; any other text ("0", "yes", " 1", "") is off.
bool is_switch_on(const std::optional<std::string>& value, bool when_missing);

// The same on a connection; a read failure counts as `on_error`.
bool read_exactly_true(db::Connection& conn, std::string_view key, bool on_error = false);
bool read_switch(db::Connection& conn, std::string_view key, bool when_missing, bool on_error);

}  // namespace tvl::settings
