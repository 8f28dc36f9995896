// The queue of catalog metadata edits (table cat_pending_edits) and the
// catalog mirror they update at once: the editable fields, the save, the
// review statements and what the write-back reads and changes. Every
// function takes a connection its caller holds; the save runs in one
// transaction, so a mirror update never stands without its queue row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/connection.h"

namespace tvl::features::catalog_derivatives {

enum class FieldKind { Text, List, Rating, ColorLabel };

struct EditableField {
  std::string_view field_id;
  FieldKind kind;
  std::string_view column;  // the cat_assets column it mirrors
};

// The field of `field_id`, or nothing for a field outside the table.
const EditableField* editable_field(std::string_view field_id);

struct EditInput {
  std::string field_id;
  std::string label;
  std::string tag;
  Json value;
  bool is_list = false;
};

// A trimmed string, or an array's non-empty trimmed strings joined with
// ", "; nothing for anything else or an empty result.
std::optional<std::string> value_as_text(const Json& value);

// The stored mirror value of `value` for a field of `kind`.
db::Value mirror_value(FieldKind kind, const Json& value);

// Checks every edit before anything is written: "unknown editable field: "
// + id, or the refusal of a tag ExifTool must not be given.
Status check_edits(const std::vector<EditInput>& edits);

// Mirror updates and queue rows of `edits` in one immediate transaction;
// "Query returned no rows" for a missing asset. Answers the asset's rows.
Result<std::int64_t> save_edits(db::Connection& conn, std::int64_t asset_id, const std::vector<EditInput>& edits);

struct PendingCounts {
  std::int64_t waiting = 0, conflicts = 0, failed = 0;
};
Result<PendingCounts> pending_counts(db::Connection& conn);
// Every row, newest first, with the file name of the asset's preferred instance.
// The rows the page lists (the generated record of the family).
struct PendingEditRow;
Result<std::vector<PendingEditRow>> pending_list(db::Connection& conn);
Result<std::int64_t> discard_edits(db::Connection& conn, const std::vector<std::int64_t>& ids);
// Conflicted rows of the assets: approved (apply) or deleted (keep the file's version).
Result<std::int64_t> approve_conflicts(db::Connection& conn, const std::vector<std::int64_t>& asset_ids);
Result<std::int64_t> drop_conflicts(db::Connection& conn, const std::vector<std::int64_t>& asset_ids);

// One row as the write-back reads it. `value` and `created_at` identify the
// saved version: a row saved again meanwhile is never marked or deleted.
struct PendingEdit {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::string field_id;
  std::string tag;
  std::string value;
  bool is_list = false;
  std::optional<std::int64_t> base_mtime;
  std::string status;
  std::string created_at;
};
// Rows in 'waiting', 'approved' or 'failed', by asset id.
Result<std::vector<PendingEdit>> load_flushable_edits(db::Connection& conn);
// Each returns how many of the rows were still the version read.
Result<std::int64_t> mark_conflict(db::Connection& conn, const std::vector<PendingEdit>& edits);
Result<std::int64_t> mark_failed(db::Connection& conn, const std::vector<PendingEdit>& edits, std::string_view error);
Result<std::int64_t> delete_written(db::Connection& conn, const std::vector<PendingEdit>& edits);

}  // namespace tvl::features::catalog_derivatives
