#include "db/settings.h"

#include "base/text.h"
#include "db/pool.h"
#include "platform/paths.h"

namespace tvl::db {
namespace {
constexpr std::string_view kUpsertSql =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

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
  auto stored = pool.read([](Connection& c) { return read_setting(c, "catalog_derivatives_dir"); });
  if (stored.ok() && stored.value() && !is_blank(*stored.value())) return std::filesystem::path(*stored.value());
  return default_derivatives_dir();
}

Result<std::filesystem::path> catalog_derivatives_dir(const StateRegistry& registry) {
  if (DbPool* pool = DbPool::state(registry)) return catalog_derivatives_dir(*pool);
  return default_derivatives_dir();
}

}  // namespace tvl::db

namespace tvl::settings {

bool is_exactly_true(const std::optional<std::string>& value) { return value && *value == "true"; }

bool is_switch_on(const std::optional<std::string>& value, bool when_missing) {
  if (!value) return when_missing;
  const std::string& v = *value;
  if (v == "1") return true;
  return text::ascii_iequals(v, "true");
}

bool read_exactly_true(db::Connection& conn, std::string_view key, bool on_error) {
  auto v = db::read_setting(conn, key);
  if (!v.ok()) return on_error;
  return is_exactly_true(v.value());
}

bool read_switch(db::Connection& conn, std::string_view key, bool when_missing, bool on_error) {
  auto v = db::read_setting(conn, key);
  if (!v.ok()) return on_error;
  return is_switch_on(v.value(), when_missing);
}

}  // namespace tvl::settings
