/*
 * Compares the tables, views and triggers of the restored database with those of a reference
 * database built in memory at the same user_version. Both sides are read by the same sqlite_master
 * query into a map keyed by type and name, so the check is a lookup and a text comparison. It
 * looks one way only: an object the backup has in excess or defines otherwise fails it, one that
 * it lacks does not.
 */
#include "db/staged_restore_check.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>

#include "db/catalog_totals.h"
#include "db/fresh_schema.h"
#include "db/migrations.h"
#include "db/rating_store.h"

namespace tvl::db {
namespace {

using Objects = std::map<std::pair<std::string, std::string>, std::string>;  // (type, name) → sql

Result<Objects> schema_objects(Connection& c) {
  Objects out;
  auto rows = TRY(c.query("SELECT type, name, sql FROM sqlite_master WHERE type IN ('table', 'view', 'trigger')"));
  for (const auto& row : rows) {
    out[{row.text_at(0).value_or(""), row.text_at(1).value_or("")}] = row.text_at(2).value_or("");
  }
  return out;
}

// The schema this program gives a database of `version`.
Result<Objects> reference_objects(int version) {
  auto mem = TRY(Connection::open(":memory:", OpenMode::ReadWriteCreate));
  const FreshSchema fresh = fresh_schema();
  // The version of the fresh schema is created in one step; any other replays the first `version`
  // migrations, so 3 runs three of them and 0 none.
  if (version == fresh.version) {
    TRY(create_schema(mem, fresh));
  } else {
    const auto all = migrations();
    TRY(run_migrations(mem, all.first(static_cast<std::size_t>(version))));
  }
  // What the pool keeps beside the numbered schema and makes at each open.
  TRY(ensure_owed_mirror_table(mem));
  Objects objects = TRY(schema_objects(mem));
  // The map is read again because the first one predates what ensure_asset_total creates.
  if (objects.count({"table", "cat_assets"}) != 0) {
    TRY(catalog::ensure_asset_total(mem));
    objects = TRY(schema_objects(mem));
  }
  return objects;
}

// SQLite's own statistics tables, which ANALYZE and PRAGMA optimize make.
bool is_statistics_table(const std::string& type, const std::string& name) {
  return type == "table" && name.starts_with("sqlite_stat");
}

}  // namespace

Status check_restored_schema(Connection& restored) {
  const int version = TRY(user_version(restored));
  // The range is checked before the reference is built, since the version becomes an unsigned
  // migration count there and a negative one would turn huge.
  if (version < 0 || version > kSchemaVersion) {
    return Error(
        fmt::format("this backup was made by a newer Tarnsvale (database version {}) — update the app first", version));
  }
  const Objects reference = TRY(reference_objects(version).context("building the reference schema"));
  const Objects found = TRY(schema_objects(restored));
  for (const auto& [key, sql] : found) {
    const auto& [type, name] = key;
    if (is_statistics_table(type, name)) continue;
    const auto it = reference.find(key);
    if (it == reference.end()) {
      return Error(fmt::format(
          "the backup's catalog holds a {} this version of Tarnsvale doesn't make: {} — not restored", type, name));
    }
    // The SQL is compared byte for byte, so a difference in spacing alone also rejects the backup.
    if (it->second != sql) {
      return Error(
          fmt::format("the backup's catalog defines the {} {} differently from this version of Tarnsvale — not "
                      "restored",
                      type, name));
    }
  }
  return {};
}

}  // namespace tvl::db
