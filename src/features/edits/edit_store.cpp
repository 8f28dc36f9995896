/*
 * Reads, writes and deletes the adjustment and crop records, both keyed by file path. SQL texts
 * and row readers are tied together by column position, so a change to one must be made in the
 * other. Calls for many paths work through them in groups of kChunk, which bounds the parameters
 * of a statement or the writes of a transaction. The get functions keep a database error apart
 * from a missing record; the load functions at the end merge the two.
 */
#include "features/edits/edit_store.h"

#include <fmt/format.h>

#include "processing/adjust/curve.h"

namespace tvl::features::edits {
namespace {

// read_adjust_row relies on this order: column 0 is the path, 1 to 12 are the sliders and 13 is
// the curve.
constexpr std::string_view kAdjustColumns =
    "file_path, temp, tint, exposure, contrast, highlights, shadows, whites, blacks, vibrance, saturation, clarity, "
    "texture, curve_points";
// Left open after file_path so that a single read can add " = ?1" and a read of many an IN list.
constexpr std::string_view kCropSelect =
    "SELECT file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg FROM photo_crops WHERE file_path";
// The 14 placeholders take the values in the order adjust_params builds them; updated_at comes
// from the database. "excluded" names the row that was to be inserted, so a second store for a
// path replaces all its values.
constexpr std::string_view kAdjustUpsert =
    "INSERT INTO photo_adjustments (file_path, temp, tint, exposure, contrast, highlights, shadows, whites, blacks, "
    "vibrance, saturation, clarity, texture, curve_points, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(file_path) DO UPDATE SET temp = excluded.temp, tint = excluded.tint, exposure = excluded.exposure, "
    "contrast = excluded.contrast, highlights = excluded.highlights, shadows = excluded.shadows, "
    "whites = excluded.whites, blacks = excluded.blacks, vibrance = excluded.vibrance, "
    "saturation = excluded.saturation, clarity = excluded.clarity, texture = excluded.texture, "
    "curve_points = excluded.curve_points, updated_at = CURRENT_TIMESTAMP";
// The conflict clause needs a unique key on file_path; with it, a path has at most one crop row.
constexpr std::string_view kCropUpsert =
    "INSERT INTO photo_crops (file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(file_path) DO UPDATE SET crop_x = excluded.crop_x, crop_y = excluded.crop_y, "
    "crop_w = excluded.crop_w, crop_h = excluded.crop_h, rotation_deg = excluded.rotation_deg, "
    "updated_at = CURRENT_TIMESTAMP";

std::string adjust_select() { return fmt::format("SELECT {} FROM photo_adjustments WHERE file_path", kAdjustColumns); }

// "?,?,?" for n paths: only placeholders enter the statement text.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Values are stored as doubles and narrowed to float here. A column that gives no real value is an
// error that names it, not a silent zero.
Result<float> real_column(const db::Row& row, std::size_t i, std::string_view name) {
  if (auto v = row.real_at(i)) return static_cast<float>(*v);
  return Error(fmt::format("Invalid column type at index: {}, name: {}", i, name));
}

// slider_values must yield the sliders in the column order of kAdjustUpsert, since binding goes by
// position alone.
db::Params adjust_params(const std::string& path, const AdjustRecord& a, const std::string& curve_text) {
  db::Params p{path};
  for (float v : processing::adjust::slider_values(a.sliders)) p.emplace_back(static_cast<double>(v));
  p.emplace_back(curve_text);
  return p;
}

template <typename Record, typename Read>
Result<std::map<std::string, Record>> get_many(db::Connection& c, const std::string& select,
                                               const std::vector<std::string>& paths, Read read) {
  std::map<std::string, Record> out;
  // Databases limit the parameters of one statement, hence the groups: 2 * kChunk + 1 paths take
  // three queries, the last with one placeholder. An empty list runs no query and gives an empty
  // map.
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, paths.size() - at);
    db::Params params(paths.begin() + static_cast<std::ptrdiff_t>(at),
                      paths.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto rows = TRY(c.query(fmt::format("{} IN ({})", select, placeholders(n)), params));
    for (const auto& row : rows) {
      Record r = TRY(read(row));
      // The key is copied out first because the record itself is moved into the map. Paths without
      // a row get no entry, and a path listed twice still ends up as one.
      std::string key = r.file_path;
      out.insert_or_assign(std::move(key), std::move(r));
    }
  }
  return out;
}

}  // namespace

Result<AdjustRecord> read_adjust_row(const db::Row& row) {
  AdjustRecord a;
  auto path = row.text_at(0);
  if (!path) return Error("Invalid column type at index: 0, name: file_path");
  a.file_path = *path;
  std::array<float, 12> values{};
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = TRY(real_column(row, i + 1, processing::adjust::kSliderNames[i]));
  a.sliders = processing::adjust::sliders_from(values);
  auto curve = row.text_at(13);
  if (!curve) return Error("Invalid column type at index: 13, name: curve_points");
  a.curve = processing::adjust::curve_from_stored_text(*curve);
  return a;
}

Result<CropRecord> read_crop_row(const db::Row& row) {
  CropRecord c;
  auto path = row.text_at(0);
  if (!path) return Error("Invalid column type at index: 0, name: file_path");
  c.file_path = *path;
  c.crop_x = TRY(real_column(row, 1, "crop_x"));
  c.crop_y = TRY(real_column(row, 2, "crop_y"));
  c.crop_w = TRY(real_column(row, 3, "crop_w"));
  c.crop_h = TRY(real_column(row, 4, "crop_h"));
  c.rotation_deg = TRY(real_column(row, 5, "rotation_deg"));
  return c;
}

Result<std::optional<CropRecord>> get_crop(db::Connection& c, const std::string& path) {
  auto row = TRY(c.query_row(fmt::format("{} = ?1", kCropSelect), {path}));
  // No row is a success holding an empty optional; an error means that the query or the reading of
  // the row failed.
  if (!row) return std::optional<CropRecord>{};
  return std::optional<CropRecord>(TRY(read_crop_row(*row)));
}

Result<std::optional<AdjustRecord>> get_adjustments(db::Connection& c, const std::string& path) {
  auto row = TRY(c.query_row(adjust_select() + " = ?1", {path}));
  if (!row) return std::optional<AdjustRecord>{};
  return std::optional<AdjustRecord>(TRY(read_adjust_row(*row)));
}

Result<std::map<std::string, CropRecord>> get_crops(db::Connection& c, const std::vector<std::string>& paths) {
  return get_many<CropRecord>(c, std::string(kCropSelect), paths, read_crop_row);
}

Result<std::map<std::string, AdjustRecord>> get_adjustments(db::Connection& c, const std::vector<std::string>& paths) {
  return get_many<AdjustRecord>(c, adjust_select(), paths, read_adjust_row);
}

// The row is stored under the path argument; k.file_path is not consulted.
Status set_crop(db::Connection& c, const std::string& path, const CropRecord& k) {
  TRY(c.execute(kCropUpsert,
                {path, static_cast<double>(k.crop_x), static_cast<double>(k.crop_y), static_cast<double>(k.crop_w),
                 static_cast<double>(k.crop_h), static_cast<double>(k.rotation_deg)}));
  return {};
}

Status set_adjustments(db::Connection& c, const std::string& path, const AdjustRecord& a) {
  TRY(c.execute(kAdjustUpsert, adjust_params(path, a, processing::adjust::curve_to_stored_text(a.curve))));
  return {};
}

Result<std::int64_t> set_adjustments(db::Connection& c, const std::vector<std::string>& paths, const AdjustRecord& a) {
  std::int64_t written = 0;
  // The record is the same for every path, so its curve is turned into text once. As in the single
  // store, a.file_path is ignored.
  const std::string curve_text = processing::adjust::curve_to_stored_text(a.curve);
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    // Each group has its own transaction. If the second group fails, the first stays committed,
    // and the caller gets the error without the count of paths written.
    auto tx = TRY(c.begin(db::TxMode::Deferred));
    auto stmt = TRY(c.prepare(kAdjustUpsert));
    for (std::size_t i = at; i < std::min(paths.size(), at + kChunk); ++i) {
      // A statement that has been stepped must be reset before new values can be bound to it.
      TRY(stmt.reset());
      TRY(stmt.bind(adjust_params(paths[i], a, curve_text)));
      TRY(stmt.step());
      // Counts paths, not distinct rows: a path listed twice is written twice and adds 2.
      ++written;
    }
    TRY(tx.commit());
  }
  return written;
}

// Deleting a crop that does not exist also succeeds.
Status clear_crop(db::Connection& c, const std::string& path) {
  TRY(c.execute("DELETE FROM photo_crops WHERE file_path = ?1", {path}));
  return {};
}

Status clear_adjustments(db::Connection& c, const std::string& path) {
  TRY(c.execute("DELETE FROM photo_adjustments WHERE file_path = ?1", {path}));
  return {};
}

Result<std::int64_t> clear_adjustments(db::Connection& c, const std::vector<std::string>& paths) {
  std::int64_t deleted = 0;
  for (std::size_t at = 0; at < paths.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, paths.size() - at);
    db::Params params(paths.begin() + static_cast<std::ptrdiff_t>(at),
                      paths.begin() + static_cast<std::ptrdiff_t>(at + n));
    // Adds the rows really deleted, so paths without a record contribute nothing. No transaction
    // is opened here to span the groups: an error in a later one does not by itself undo the
    // earlier deletes.
    deleted +=
        TRY(c.execute(fmt::format("DELETE FROM photo_adjustments WHERE file_path IN ({})", placeholders(n)), params));
  }
  return deleted;
}

// A failed read and a photo without a crop both answer nullopt; a caller that must tell them apart
// needs get_crop.
std::optional<CropRecord> load_crop(db::DbPool& pool, const std::string& path) {
  auto r = pool.write([&](db::Connection& c) { return get_crop(c, path); });
  return r.ok() ? *r : std::nullopt;
}

// Also folds errors into nullopt, so a photo whose stored row cannot be read is treated as
// unadjusted.
std::optional<AdjustRecord> load_adjustments(db::DbPool& pool, const std::string& path) {
  auto r = pool.write([&](db::Connection& c) { return get_adjustments(c, path); });
  return r.ok() ? *r : std::nullopt;
}

}  // namespace tvl::features::edits
