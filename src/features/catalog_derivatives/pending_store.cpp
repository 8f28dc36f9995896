/*
 * Queues metadata edits in cat_pending_edits until they are written into the photo files, and
 * shows them in cat_assets straight away. save_edits puts a row in as 'waiting'; the mark
 * functions turn it into 'conflict' or 'failed', and approve_conflicts turns a conflict into
 * 'approved'. load_flushable_edits hands rows to the write-back, which must pass the same
 * PendingEdit values back to mark_conflict, mark_failed or delete_written, because those compare
 * value and created_at with the stored row. Discarding, dropping or a finished write takes a row
 * out of the queue.
 */
#include "features/catalog_derivatives/pending_store.h"

#include <fmt/format.h>

#include <array>

#include "base/unicode.h"
#include "contract/features/catalog_derivatives/records.h"
#include "exif/catalog_read.h"
#include "exif/exiftool.h"

namespace tvl::features::catalog_derivatives {
namespace {

// save_edits pastes the column into its SQL text, so each one must be a literal that names a real
// cat_assets column. Id and column can differ: "description" is mirrored in caption, "persons" in
// people. Keep the array size equal to the number of rows, since a spare element would be blank
// and match an empty field id.
constexpr std::array<EditableField, 15> kFields{{
    {"title_object_name", FieldKind::Text, "title"},
    {"headline", FieldKind::Text, "headline"},
    {"description", FieldKind::Text, "caption"},
    {"event", FieldKind::Text, "event"},
    {"city", FieldKind::Text, "city"},
    {"state", FieldKind::Text, "state"},
    {"sublocation", FieldKind::Text, "location"},
    {"creator", FieldKind::Text, "creator"},
    {"iptc_category", FieldKind::Text, "category"},
    {"keywords", FieldKind::List, "keywords"},
    {"persons", FieldKind::List, "people"},
    {"personality", FieldKind::List, "personality"},
    {"supp_categories", FieldKind::List, "supp_categories"},
    {"rating", FieldKind::Rating, "rating"},
    {"color_label", FieldKind::ColorLabel, "color_label"},
}};

// "?,?,?" with one placeholder per item, and the items as parameters.
template <typename T>
std::string placeholders(const std::vector<T>& items, db::Params& params) {
  std::string out;
  // Plain question marks bind by position, so each item is appended in the same step as its mark.
  // An empty list would give "IN ()" with nothing to bind; the callers return 0 before they get
  // here.
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += '?';
    params.emplace_back(item);
  }
  return out;
}

}  // namespace

// Exact, case-sensitive match. The pointer leads into the constant table, so it stays valid for
// the whole run and nobody frees it.
const EditableField* editable_field(std::string_view field_id) {
  for (const auto& f : kFields)
    if (f.field_id == field_id) return &f;
  return nullptr;
}

std::optional<std::string> value_as_text(const Json& value) {
  std::string out;
  if (value.is_string()) {
    out = unicode::trim_white_space(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    // Items that are not strings are passed over rather than refused: [" Ann ", 3, "", "Bob"]
    // becomes "Ann, Bob".
    for (const auto& item : value) {
      if (!item.is_string()) continue;
      std::string piece = unicode::trim_white_space(item.get_ref<const std::string&>());
      if (piece.empty()) continue;
      if (!out.empty()) out += ", ";
      out += piece;
    }
  }
  // A blank string, an empty array and a value of another type all end here, so callers see a
  // single form of "no text".
  if (out.empty()) return std::nullopt;
  return out;
}

db::Value mirror_value(FieldKind kind, const Json& value) {
  switch (kind) {
    case FieldKind::Text:
      return db::Value(value_as_text(value));
    case FieldKind::List:
      return db::Value(exif::read::list_column_text(exif::read::json_value_to_list(value)));
    case FieldKind::Rating:
      // The column holds 0 for "no rating" (it may not be NULL).
      if (value.is_number_unsigned()) {
        // Unsigned numbers are tested first because is_number_integer is true for them too, and
        // reading one above INT64_MAX as signed would change its value. So 4 is stored as 4, while
        // -1, 4.0, null and 2^63 all become 0.
        const auto n = value.get<std::uint64_t>();
        if (n > 0 && n <= static_cast<std::uint64_t>(INT64_MAX)) return db::Value(static_cast<std::int64_t>(n));
      } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
        return db::Value(value.get<std::int64_t>());
      }
      return db::Value(std::int64_t{0});
    // The label is kept exactly as sent, without trimming; an empty string or another type clears
    // the column.
    case FieldKind::ColorLabel:
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) return db::Value(value.get<std::string>());
      return db::Value(nullptr);
  }
  // Each kind above returns by itself. A new FieldKind needs its own case, or its mirror column
  // would be set to NULL here.
  return db::Value(nullptr);
}

// Stops at the first bad edit, so one refusal rejects the whole batch. An empty batch passes.
Status check_edits(const std::vector<EditInput>& edits) {
  for (const auto& e : edits) {
    const EditableField* field = editable_field(e.field_id);
    if (field == nullptr) return Error("unknown editable field: " + e.field_id);
    // The write-back hands text fields' tags to ExifTool: a tag that names a
    // file property or an option would rename, move or re-date the photo.
    if (field->kind == FieldKind::Text || field->kind == FieldKind::List) {
      // A value in the optional means refusal; the field id in front tells the caller which edit
      // of the batch caused it.
      if (auto refusal = exif::write::write_tag_refusal(e.tag))
        return Error(fmt::format("{}: {}", e.field_id, *refusal));
    }
  }
  return {};
}

Result<std::int64_t> save_edits(db::Connection& conn, std::int64_t asset_id, const std::vector<EditInput>& edits) {
  TRY(check_edits(edits));
  // Immediate mode takes the write lock before the read below, so no other writer can change
  // meta_mtime between reading it and storing it as the base.
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  // Read once, so all edits of this call share one base. A NULL meta_mtime is no error and is
  // stored as a NULL base.
  auto base = TRY(conn.query_row("SELECT meta_mtime FROM cat_assets WHERE id = ?1", {asset_id}));
  if (!base) return Error("Query returned no rows");
  const std::optional<std::int64_t> base_mtime = base->int_at(0);
  for (const auto& e : edits) {
    // Not tested for null, because check_edits has already refused unknown ids.
    const EditableField* field = editable_field(e.field_id);
    // The column name comes from the fixed table, never from the caller.
    TRY(conn.execute(
        fmt::format("UPDATE cat_assets SET {} = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", field->column),
        {mirror_value(field->kind, e.value), asset_id}));
    // There is one row per asset and field. Saving a field again replaces its value and base and
    // returns a conflicted, approved or failed row to 'waiting'. The value is stored as JSON text,
    // so the title Rome is kept with its quotes, and lists and numbers keep their type.
    TRY(conn.execute(
        "INSERT INTO cat_pending_edits (asset_id, field_id, label, tag, value, is_list, base_mtime, status, error) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'waiting', NULL) ON CONFLICT(asset_id, field_id) DO UPDATE SET "
        "value = excluded.value, tag = excluded.tag, label = excluded.label, is_list = excluded.is_list, "
        "base_mtime = excluded.base_mtime, status = 'waiting', error = NULL, created_at = CURRENT_TIMESTAMP",
        {asset_id, e.field_id, e.label, e.tag, e.value.dump(), e.is_list, base_mtime}));
  }
  TRY(tx.commit());
  // Counts the asset's rows of every status, including those left by earlier saves.
  auto n = TRY(conn.query_row("SELECT COUNT(*) FROM cat_pending_edits WHERE asset_id = ?1", {asset_id}));
  return n->int_at(0).value_or(0);
}

Result<PendingCounts> pending_counts(db::Connection& conn) {
  // SUM over an empty table is NULL, hence COALESCE. An aggregate without GROUP BY gives one row
  // even then, so the row is used without a test. Approved rows count as waiting.
  auto row =
      TRY(conn.query_row("SELECT COALESCE(SUM(CASE WHEN status IN ('waiting','approved') THEN 1 ELSE 0 END), 0), "
                         "COALESCE(SUM(CASE WHEN status = 'conflict' THEN 1 ELSE 0 END), 0), "
                         "COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0) FROM cat_pending_edits"));
  return PendingCounts{row->int_at(0).value_or(0), row->int_at(1).value_or(0), row->int_at(2).value_or(0)};
}

Result<std::vector<PendingEditRow>> pending_list(db::Connection& conn) {
  // The subquery prefers a raw file, then the original, then any other role; an asset without
  // instances gets an empty name. The id settles the order of rows saved within the same second.
  auto rows = TRY(conn.query(
      "SELECT e.id, e.asset_id, COALESCE((SELECT filename FROM cat_file_instances i WHERE i.asset_id = e.asset_id "
      "ORDER BY CASE i.role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1), '') AS filename, "
      "e.field_id, e.label, e.value, e.status, e.error, e.source, e.created_at FROM cat_pending_edits e "
      "ORDER BY e.created_at DESC, e.id DESC"));
  std::vector<PendingEditRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({.id = r.int_at(0).value_or(0),
                   .asset_id = r.int_at(1).value_or(0),
                   .filename = r.text_at(2).value_or(""),
                   .field_id = r.text_at(3).value_or(""),
                   .label = r.text_at(4).value_or(""),
                   .value = r.text_at(5).value_or(""),
                   .status = r.text_at(6).value_or(""),
                   .error = r.text_at(7),
                   .source = r.text_at(8).value_or(""),
                   .created_at = r.text_at(9).value_or("")});
  }
  return out;
}

// Deletes by row id whatever the status, unlike the two conflict functions below, which work by
// asset.
Result<std::int64_t> discard_edits(db::Connection& conn, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  db::Params params;
  const std::string in = placeholders(ids, params);
  return conn.execute("DELETE FROM cat_pending_edits WHERE id IN (" + in + ")", params);
}

// Approval is what lets a conflicted row reach the write-back, since load_flushable_edits leaves
// 'conflict' out.
Result<std::int64_t> approve_conflicts(db::Connection& conn, const std::vector<std::int64_t>& asset_ids) {
  if (asset_ids.empty()) return 0;
  db::Params params;
  const std::string in = placeholders(asset_ids, params);
  return conn.execute(
      "UPDATE cat_pending_edits SET status = 'approved', error = NULL WHERE status = 'conflict' AND asset_id IN (" +
          in + ")",
      params);
}

Result<std::int64_t> drop_conflicts(db::Connection& conn, const std::vector<std::int64_t>& asset_ids) {
  if (asset_ids.empty()) return 0;
  db::Params params;
  const std::string in = placeholders(asset_ids, params);
  return conn.execute("DELETE FROM cat_pending_edits WHERE status = 'conflict' AND asset_id IN (" + in + ")", params);
}

Result<std::vector<PendingEdit>> load_flushable_edits(db::Connection& conn) {
  // Failed rows are read again, so the next run retries them without a new save. Sorting by asset
  // puts the edits of one asset next to each other.
  auto rows = TRY(conn.query(
      "SELECT id, asset_id, field_id, tag, value, is_list, base_mtime, status, created_at FROM cat_pending_edits "
      "WHERE status IN ('waiting', 'approved', 'failed') ORDER BY asset_id, id"));
  std::vector<PendingEdit> out;
  for (const auto& r : rows) {
    // Filled by position: the SELECT list and the members of PendingEdit must keep the same order.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""),
                   r.text_at(3).value_or(""), r.text_at(4).value_or("null"), r.int_at(5).value_or(0) != 0, r.int_at(6),
                   r.text_at(7).value_or(""), r.text_at(8).value_or("")});
  }
  return out;
}

namespace {

// Runs `sql` (whose last three parameters are id, value and created_at) for
// each edit still in the version read, in one transaction.
Result<std::int64_t> for_unchanged(db::Connection& conn, const std::vector<PendingEdit>& edits, std::string_view sql,
                                   const db::Params& leading) {
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  std::int64_t n = 0;
  for (const auto& e : edits) {
    // Each edit starts from a fresh copy of `leading`. With mark_failed the error is ?1 and the
    // version check uses ?2 to ?4; with nothing leading, the check uses ?1 to ?3.
    // CURRENT_TIMESTAMP has whole seconds, so the value is compared as well, to tell two saves
    // within one second apart.
    db::Params params = leading;
    params.emplace_back(e.id);
    params.emplace_back(e.value);
    params.emplace_back(e.created_at);
    // Adds 1 for a row still in the version read and 0 for one saved again or removed: three edits
    // with one saved again give 2.
    n += TRY(conn.execute(sql, params));
  }
  TRY(tx.commit());
  return n;
}

}  // namespace

Result<std::int64_t> mark_conflict(db::Connection& conn, const std::vector<PendingEdit>& edits) {
  return for_unchanged(conn, edits,
                       "UPDATE cat_pending_edits SET status = 'conflict' WHERE id = ?1 AND value = ?2 AND "
                       "created_at = ?3",
                       {});
}

Result<std::int64_t> mark_failed(db::Connection& conn, const std::vector<PendingEdit>& edits, std::string_view error) {
  return for_unchanged(conn, edits,
                       "UPDATE cat_pending_edits SET status = 'failed', error = ?1 WHERE id = ?2 AND value = ?3 AND "
                       "created_at = ?4",
                       {std::string(error)});
}

Result<std::int64_t> delete_written(db::Connection& conn, const std::vector<PendingEdit>& edits) {
  return for_unchanged(conn, edits, "DELETE FROM cat_pending_edits WHERE id = ?1 AND value = ?2 AND created_at = ?3",
                       {});
}

}  // namespace tvl::features::catalog_derivatives
