/*
 * Reads what matching needs from the library and turns rows into plain structs. The three jersey
 * queries share one column list, one filter and the reader wearers(), and differ only in how they
 * narrow down the subjects. Functions that take a list of ids answer an empty list before touching
 * the database and bind any other as one JSON text.
 */
#include "db/match_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>

#include "db/sql_text.h"

namespace tvl::db {
namespace {

// wearers() reads these four columns by position, so their order must match JerseyWearerRow.
constexpr std::string_view kWearerSelect =
    "SELECT DISTINCT s.id, TRIM(s.jersey_number), s.subcategory_id, s.category_id FROM subjects s";
// Begins with a blank and without WHERE or AND, because it is appended right behind either word. A
// NULL is_staff counts as a player.
constexpr std::string_view kWearerFilter =
    " COALESCE(s.is_staff, 0) = 0 AND s.jersey_number IS NOT NULL AND TRIM(s.jersey_number) <> ''";

Result<std::vector<JerseyWearerRow>> wearers(Connection& conn, std::string_view sql, const Params& params) {
  auto rows = TRY(conn.query(sql, params));
  std::vector<JerseyWearerRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.int_at(2), r.int_at(3)});
  }
  return out;
}

}  // namespace

Result<std::unordered_map<std::int64_t, std::int64_t>> load_subject_categories(Connection& conn,
                                                                               std::span<const std::int64_t> ids) {
  std::unordered_map<std::int64_t, std::int64_t> out;
  if (ids.empty()) return out;
  auto rows =
      TRY(conn.query("SELECT id, category_id FROM subjects WHERE id IN (SELECT value FROM json_each(?1)) "
                     "AND category_id IS NOT NULL",
                     {json_ids(ids)}));
  for (const Row& r : rows) {
    const auto id = r.int_at(0);
    const auto category = r.int_at(1);
    // A value that is not an integer is passed over here, whereas load_color_sample_counts makes
    // it an error.
    if (id && category) out[*id] = *category;
  }
  return out;
}

Result<std::vector<ColorSampleCount>> load_color_sample_counts(Connection& conn,
                                                               std::span<const std::int64_t> category_ids) {
  std::vector<ColorSampleCount> out;
  if (category_ids.empty()) return out;
  // The sum takes the three channels out of the packed colour: 0xF0F0F0 gives 240 * 3 = 720 and is
  // left out, 0xE0E0E0 gives 224 * 3 = 672 and stays.
  auto rows =
      TRY(conn.query("SELECT category_id, color_rgb, COUNT(*) AS sample_count FROM category_color_samples "
                     "WHERE sampled_at >= datetime('now', '-365 days') AND source IN ('auto_approved', 'confirmed') "
                     "AND category_id IN (SELECT value FROM json_each(?1)) "
                     "AND ((color_rgb / 65536) + ((color_rgb / 256) % 256) + (color_rgb % 256)) <= 700 "
                     "GROUP BY category_id, color_rgb ORDER BY category_id, sample_count DESC",
                     {json_ids(category_ids)}));
  out.reserve(rows.size());
  for (const Row& r : rows) {
    const auto category = r.int_at(0);
    const auto rgb = r.int_at(1);
    const auto count = r.int_at(2);
    // One such row fails the whole read, so the counts are never silently incomplete.
    if (!category || !rgb || !count) {
      return Error("category_color_samples holds a category or colour that is not an integer");
    }
    out.push_back({*category, *rgb, *count});
  }
  return out;
}

Result<std::vector<JerseyWearerRow>> load_library_jersey_wearers(Connection& conn) {
  return wearers(conn, fmt::format("{} WHERE{}", kWearerSelect, kWearerFilter), {});
}

Result<std::vector<JerseyWearerRow>> load_job_jersey_wearers(Connection& conn, std::int64_t job_id) {
  // The join has to stand between the column list and WHERE, which is why the filter is a separate
  // piece of text. The job id is ?1, the only bound value.
  return wearers(conn,
                 fmt::format("{} JOIN job_assignments ja ON ja.subject_id = s.id WHERE ja.job_id = ?1 AND{}",
                             kWearerSelect, kWearerFilter),
                 {job_id});
}

Result<std::vector<JerseyWearerRow>> load_subjects_jersey_wearers(Connection& conn,
                                                                  std::span<const std::int64_t> subject_ids) {
  if (subject_ids.empty()) return std::vector<JerseyWearerRow>();
  return wearers(conn,
                 fmt::format("{} WHERE s.id IN (SELECT value FROM json_each(?1)) AND{}", kWearerSelect, kWearerFilter),
                 {json_ids(subject_ids)});
}

Result<std::int64_t> count_alternate_references(Connection& conn, std::int64_t subject_id) {
  auto row = TRY(conn.query_row(
      "SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE 'alternate:%'",
      {subject_id}));
  // COUNT gives a row even when nothing matches, so a missing number is a fault and is not
  // reported as 0.
  if (!row || !row->int_at(0)) return Error("the alternate reference count gave no number");
  return *row->int_at(0);
}

Result<std::vector<ReferenceRow>> load_reference_rows(Connection& conn, std::int64_t subject_id,
                                                      std::string_view model_id) {
  auto rows = TRY(conn.query("SELECT id, embedding FROM face_embeddings WHERE subject_id = ?1 AND model_version = ?2",
                             {subject_id, model_id}));
  std::vector<ReferenceRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    const std::int64_t id = r.int_at(0).value_or(0);
    const Blob* blob = r[1].as_blob();
    // as_blob gives a null pointer for a value of another type. One such embedding ends the read,
    // and its id is in the message so that the row can be found.
    if (blob == nullptr) return Error(fmt::format("embedding {} is not stored as a blob", id));
    out.push_back({id, *blob});
  }
  return out;
}

}  // namespace tvl::db
