#include "db/settings.h"

#include <fmt/format.h>

#include <charconv>

#include "base/logging.h"
#include "base/text.h"
#include "db/pool.h"
#include "db/setting_number.h"
#include "platform/paths.h"

namespace tvl::db {
namespace {
// The conflict clause needs a unique or primary key constraint on settings.key; without one SQLite
// refuses the statement.
constexpr std::string_view kUpsertSql =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// The empty text counts as blank too, since nothing is found in it.
bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key) {
  auto row = TRY(conn.query_row("SELECT value FROM settings WHERE key = ?1", {key}));
  if (!row) return std::optional<std::string>{};
  return row->text_at(0);
}

Status upsert_setting(Connection& conn, std::string_view key, std::optional<std::string_view> value) {
  Value v = value ? Value(*value) : Value(nullptr);
  TRY(conn.execute(kUpsertSql, {key, std::move(v)}));
  return {};
}

namespace {

Result<std::filesystem::path> default_derivatives_dir() {
  auto roaming = paths::roaming_data_dir();
  if (!roaming) return Error("resolving app data dir");
  return *roaming / "catalog-derivatives";
}

}  // namespace

Result<std::filesystem::path> catalog_derivatives_dir(DbPool& pool) {
  auto stored = pool.read([](Connection& c) { return settings::get(c, settings::keys::kCatalogDerivativesDir); });
  // The blank test only decides whether the setting is used. The path itself is not trimmed, so
  // leading or trailing spaces stay part of it.
  if (stored.ok() && stored.value() && !is_blank(*stored.value())) return std::filesystem::path(*stored.value());
  return default_derivatives_dir();
}

Result<std::filesystem::path> catalog_derivatives_dir(const StateRegistry& registry) {
  // With no pool registered there is no setting to read, and the default folder is the answer
  // instead of an error.
  if (DbPool* pool = DbPool::state(registry)) return catalog_derivatives_dir(*pool);
  return default_derivatives_dir();
}

}  // namespace tvl::db

namespace tvl::settings {
namespace {

constexpr std::string_view kSettingsTarget = "tarnsvale_local_lib::settings";

// The whole text must be one number: "+7" gives 7, while "7.5" stops at the point and gives
// nothing, as does a value beyond 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A stored value of the wrong kind: the default stands in for it and the row
// stays as it is, for the user to put right.
template <typename T>
T fall_back(std::string_view key, std::string_view stored, std::string_view kind, T fallback) {
  logging::warn(kSettingsTarget, "setting {}: the stored value \"{}\" is not {}; using the default", key, stored, kind);
  return fallback;
}

// A missing row, NULL and the empty text all read as the default.
bool unset(const std::optional<std::string>& v) { return !v || v->empty(); }

}  // namespace

// The number kinds use the same parsers as their get functions, so a text that passes here is
// later read back without falling to the default. Keep the two sides on one parser when changing
// either.
std::optional<std::string> setting_value_fault(SettingType type, std::string_view value) {
  if (value.empty()) return std::nullopt;
  switch (type) {
    case SettingType::Text:
      return std::nullopt;
    case SettingType::Flag:
      if (value == "true" || value == "false") return std::nullopt;
      return "expected \"true\" or \"false\"";
    case SettingType::Switch:
      if (value == "1" || value == "0" || text::ascii_iequals(value, "true") || text::ascii_iequals(value, "false"))
        return std::nullopt;
      return "expected \"1\", \"0\", \"true\" or \"false\"";
    case SettingType::F32:
      if (db::parse_setting_float(value)) return std::nullopt;
      return "expected a number";
    case SettingType::I64:
      if (parse_i64(value)) return std::nullopt;
      return "expected a whole number";
    case SettingType::Json:
      // The false turns exceptions off, so malformed text comes back as a discarded value; the
      // nullptr means no parser callback.
      if (!Json::parse(value, nullptr, false).is_discarded()) return std::nullopt;
      return "expected a JSON document";
  }
  return std::nullopt;
}

Result<std::optional<std::string>> get(db::Connection& conn, const TextKey& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  // Only a missing row or NULL leads to the fallback; a stored empty text is returned as it is,
  // unlike in the number and JSON forms.
  if (v) return v;
  if (key.fallback) return std::string(*key.fallback);
  return std::optional<std::string>{};
}

Result<bool> get(db::Connection& conn, const FlagKey& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  if (!v) return key.fallback;
  if (*v != "true" && *v != "false") return fall_back(key.key, *v, "\"true\" or \"false\"", false);
  return is_exactly_true(v);
}

Result<bool> get(db::Connection& conn, const SwitchKey& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  // The empty text has no fault, so it passes on to is_switch_on and reads as off without a
  // warning.
  if (v && setting_value_fault(SettingType::Switch, *v)) return fall_back(key.key, *v, "a switch", false);
  return is_switch_on(v, key.fallback);
}

Result<float> get(db::Connection& conn, const F32Key& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  // This test comes before the parse so that an empty text gives the default without a warning,
  // and so that *v below has a value.
  if (unset(v)) return key.fallback;
  // "inf" and "nan" parse as numbers and are returned, so a caller that needs a finite value or a
  // range must check it.
  if (auto n = db::parse_setting_float(*v)) return *n;
  return fall_back(key.key, *v, "a number", key.fallback);
}

Result<std::int64_t> get(db::Connection& conn, const I64Key& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  if (unset(v)) return key.fallback;
  if (auto n = parse_i64(*v)) return *n;
  return fall_back(key.key, *v, "a whole number", key.fallback);
}

Result<Json> get(db::Connection& conn, const JsonKey& key) {
  auto v = TRY(db::read_setting(conn, key.key));
  // This form of parse throws on malformed text, and it runs before the stored value is looked at.
  // The declared fallback must therefore be valid JSON even where a row exists.
  const Json fallback = Json::parse(key.fallback);
  if (unset(v)) return fallback;
  // A stored "null" is a valid document and is returned as JSON null, not replaced by the
  // fallback.
  Json doc = Json::parse(*v, nullptr, false);
  if (doc.is_discarded()) return fall_back(key.key, *v, "a JSON document", fallback);
  return doc;
}

Status set_flag(db::Connection& conn, const FlagKey& key, bool on) {
  // These are the two exact spellings the flag form of get accepts without a warning, so the
  // letter case matters.
  return db::upsert_setting(conn, key.key, on ? "true" : "false");
}

bool is_exactly_true(const std::optional<std::string>& value) { return value && *value == "true"; }

bool is_switch_on(const std::optional<std::string>& value, bool when_missing) {
  if (!value) return when_missing;
  const std::string& v = *value;
  if (v == "1") return true;
  return text::ascii_iequals(v, "true");
}

}  // namespace tvl::settings
