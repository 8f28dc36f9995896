/*
 * Keeps the tags of each photo file as rows of photo_iptc_tags and turns rows into PhotoIptcTag.
 * An add runs in steps: insert unless the row exists, update the columns the caller supplied, then
 * read the row back, so a new and a repeated add answer alike. A subject has either a tag or a
 * rejection on a file, because adding one deletes the other first. All kinds share one sort_order
 * sequence per file, which inserts extend and set_photo_tag_order rewrites.
 */
#include "features/metadata/tag_ledger.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.h"

namespace tvl::db {
namespace {

// tag_from_row reads these columns by position, so a column added or moved here needs the same
// change there; a new one is simplest at the end.
constexpr std::string_view kLedgerColumns =
    "id, file_path, tag_kind, roster_id, roster_code, subject_id, source, created_at, sort_order, "
    "roster_version_id, frozen_json, hide_number, qualifier";

// The next position of a file, computed inside the insert itself.
constexpr std::string_view kNextOrder =
    "(SELECT COALESCE(MAX(sort_order), 0) + 1 FROM photo_iptc_tags WHERE file_path = ?1)";

// NULL in an optional column stays absent, so callers can tell no roster from roster 0. The other
// columns fall back to an empty string, 0 or false.
PhotoIptcTag tag_from_row(const Row& r) {
  PhotoIptcTag t;
  t.id = r.int_at(0).value_or(0);
  t.file_path = r.text_at(1).value_or("");
  t.tag_kind = r.text_at(2).value_or("");
  t.roster_id = r.int_at(3);
  t.roster_code = r.text_at(4);
  t.subject_id = r.int_at(5);
  t.source = r.text_at(6).value_or("");
  t.created_at = r.text_at(7).value_or("");
  t.sort_order = r.int_at(8).value_or(0);
  t.roster_version_id = r.int_at(9);
  t.frozen_json = r.text_at(10);
  t.hide_number = r.int_at(11).value_or(0) != 0;
  t.qualifier = r.text_at(12);
  return t;
}

// `where` goes into the SQL as it stands, so it must be fixed text with its values in `params`. A
// failed query and an empty result are both errors, since the row should exist right after the
// insert.
Result<PhotoIptcTag> read_back(Connection& conn, std::string_view where, const Params& params) {
  auto row = conn.query_row(fmt::format("SELECT {} FROM photo_iptc_tags WHERE {}", kLedgerColumns, where), params);
  if (!row) return Error(fmt::format("tag vanished after insert: {}", row.error().message()));
  if (!*row) return Error("tag vanished after insert: Query returned no rows");
  return tag_from_row(**row);
}

}  // namespace

Result<std::vector<PhotoIptcTag>> list_photo_tags(Connection& conn, const std::string& file_path) {
  auto rows = TRY(conn.query(
      fmt::format("SELECT {} FROM photo_iptc_tags WHERE file_path = ?1 ORDER BY sort_order, id", kLedgerColumns),
      {file_path}));
  std::vector<PhotoIptcTag> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(tag_from_row(r));
  return out;
}

Result<PhotoIptcTag> add_csv_row_tag(Connection& conn, const CsvRowTag& t) {
  // kNextOrder reads the path from ?1, so file_path must stay the first parameter. With orders 1,
  // 2 and 5 on the file the new row gets 6; on a file without rows it gets 1. If the row already
  // exists, the insert is ignored and its source and position stay.
  TRY(conn.execute(
      fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, "
                  "subject_id, source, sort_order, roster_version_id, hide_number) VALUES (?1, "
                  "'csv_roster', ?2, ?3, NULL, ?4, {}, ?5, ?6)",
                  kNextOrder),
      {t.file_path, t.roster_id, t.roster_code, t.source, t.roster_version_id, t.hide_number.value_or(false)}));
  constexpr std::string_view kThis =
      "file_path = ?1 AND tag_kind = 'csv_roster' AND roster_id = ?2 AND roster_code = ?3";
  // Only an explicit choice overwrites the flag. An absent one became false in a new row above,
  // but must not reset a row that was already hidden.
  if (t.hide_number) {
    TRY(conn.execute(fmt::format("UPDATE photo_iptc_tags SET hide_number = ?4 WHERE {}", kThis),
                     {t.file_path, t.roster_id, t.roster_code, *t.hide_number}));
  }
  // The first version recorded stays: with version 4 stored, a later add with version 6 changes
  // nothing, while a row still at NULL takes the 6.
  if (t.roster_version_id) {
    TRY(conn.execute(
        fmt::format("UPDATE photo_iptc_tags SET roster_version_id = ?4 WHERE {} AND roster_version_id IS NULL", kThis),
        {t.file_path, t.roster_id, t.roster_code, *t.roster_version_id}));
  }
  return read_back(conn, kThis, {t.file_path, t.roster_id, t.roster_code});
}

Result<PhotoIptcTag> add_common_code_tag(Connection& conn, const CommonCodeTag& t) {
  TRY(conn.execute(fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, "
                               "subject_id, source, sort_order, frozen_json) VALUES (?1, 'common_code', NULL, ?2, "
                               "NULL, ?3, {}, ?4)",
                               kNextOrder),
                   {t.file_path, t.code, t.source, t.frozen_json}));
  constexpr std::string_view kThis = "file_path = ?1 AND tag_kind = 'common_code' AND roster_code = ?2";
  // Fills the frozen text only where none is stored, so adding the code again never replaces an
  // earlier one.
  if (t.frozen_json) {
    TRY(conn.execute(fmt::format("UPDATE photo_iptc_tags SET frozen_json = ?3 WHERE {} AND frozen_json IS NULL", kThis),
                     {t.file_path, t.code, *t.frozen_json}));
  }
  return read_back(conn, fmt::format("{} AND roster_id IS NULL", kThis), {t.file_path, t.code});
}

Result<PhotoIptcTag> add_subject_tag(Connection& conn, const SubjectTag& t) {
  // The rejection is a separate row of another kind, so the insert below would not replace it;
  // without this delete the file would hold both.
  TRY(conn.execute(
      "DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = 'rejected_subject' AND subject_id = ?2",
      {t.file_path, t.subject_id}));
  TRY(conn.execute(fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, "
                               "subject_id, source, sort_order, hide_number) VALUES (?1, 'vorlink_subject', NULL, "
                               "NULL, ?2, ?3, {}, ?4)",
                               kNextOrder),
                   {t.file_path, t.subject_id, t.source, t.hide_number.value_or(false)}));
  constexpr std::string_view kThis = "file_path = ?1 AND tag_kind = 'vorlink_subject' AND subject_id = ?2";
  if (t.hide_number) {
    TRY(conn.execute(fmt::format("UPDATE photo_iptc_tags SET hide_number = ?3 WHERE {}", kThis),
                     {t.file_path, t.subject_id, *t.hide_number}));
  }
  return read_back(conn, kThis, {t.file_path, t.subject_id});
}

Status reject_subject(Connection& conn, const std::string& file_path, std::int64_t subject_id) {
  TRY(conn.execute(
      "DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = 'vorlink_subject' AND subject_id = ?2",
      {file_path, subject_id}));
  // The rejection takes a position in the file's sequence too, so later adds count on from it.
  TRY(conn.execute(fmt::format("INSERT OR IGNORE INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, "
                               "subject_id, source, sort_order) VALUES (?1, 'rejected_subject', NULL, NULL, ?2, "
                               "'vorlink_reject', {})",
                               kNextOrder),
                   {file_path, subject_id}));
  return {};
}

// Deletes a row of any kind, rejections included. An unknown id is no error, as the row count is
// dropped.
Status remove_photo_tag(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM photo_iptc_tags WHERE id = ?1", {id}));
  return {};
}

Status set_photo_tag_order(Connection& conn, const std::string& file_path, const std::vector<std::int64_t>& ids) {
  // An empty list leaves the order as it is, instead of moving every row to position 1.
  if (ids.empty()) return {};
  Transaction tx = TRY(conn.begin());
  Statement place = TRY(conn.prepare("UPDATE photo_iptc_tags SET sort_order = ?1 WHERE id = ?2 AND file_path = ?3"));
  for (std::size_t p = 0; p < ids.size(); ++p) {
    // The file_path condition keeps an id of another file from being moved, though it still uses
    // up its number. An id listed twice ends at its later position.
    TRY(place.bind({static_cast<std::int64_t>(p + 1), ids[p], file_path}));
    TRY(place.step());
    TRY(place.reset());
  }
  // The ids are integers, so the list can stand in the statement itself.
  TRY(conn.execute(fmt::format("UPDATE photo_iptc_tags SET sort_order = ?1 WHERE file_path = ?2 AND id NOT IN ({})",
                               fmt::join(ids, ",")),
                   {static_cast<std::int64_t>(ids.size() + 1), file_path}));
  return tx.commit();
}

Status set_photo_tag_qualifier(Connection& conn, std::int64_t id, const std::optional<std::string>& qualifier) {
  std::optional<std::string> stored;
  if (qualifier) {
    std::string trimmed = unicode::trim_white_space(*qualifier);
    // Text of nothing but white space leaves `stored` absent, so NULL is the one form of no
    // qualifier.
    if (!trimmed.empty()) stored = std::move(trimmed);
  }
  TRY(conn.execute("UPDATE photo_iptc_tags SET qualifier = ?1 WHERE id = ?2", {stored, id}));
  return {};
}

// Rejections survive, so a purge does not forget which subjects were turned down for the file.
Result<std::int64_t> purge_photo_tags(Connection& conn, const std::string& file_path) {
  return conn.execute("DELETE FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind <> 'rejected_subject'",
                      {file_path});
}

Result<std::int64_t> purge_photo_tags(Connection& conn, const std::vector<std::string>& file_paths) {
  Transaction tx = TRY(conn.begin());
  std::int64_t total = 0;
  // A path listed twice adds nothing the second time, as its rows are already gone.
  for (const std::string& path : file_paths) total += TRY(purge_photo_tags(conn, path));
  TRY(tx.commit());
  return total;
}

}  // namespace tvl::db
