#include "db/focus_store.h"

#include <algorithm>
#include <string>

namespace tvl::db {
namespace {

constexpr std::size_t kFlagChunk = 500;

Value threshold_value(std::optional<float> t) {
  if (!t) return Value();
  return Value(static_cast<double>(*t));
}

}  // namespace

std::string read_blur_sensitivity(Connection& conn) {
  auto row = conn.query_row("SELECT value FROM settings WHERE key = ?1", {"blur_sensitivity"});
  if (!row.ok() || !row->has_value()) return "lenient";
  return (**row).text_at(0).value_or("lenient");
}

BlurThresholds sensitivity_thresholds(Connection& conn) {
  const std::string tier = read_blur_sensitivity(conn);
  if (tier == "strict") return {300.0f, 30.0f};
  if (tier == "moderate") return {150.0f, 20.0f};
  if (tier == "off") return {};
  return {75.0f, 10.0f};
}

Status apply_blur_flags(Connection& conn, std::span<const std::string> paths, const BlurThresholds& thresholds) {
  for (std::size_t start = 0; start < paths.size(); start += kFlagChunk) {
    const auto chunk = paths.subspan(start, std::min(kFlagChunk, paths.size() - start));
    std::string sql =
        "UPDATE photo_focus SET blur_status = CASE WHEN ?1 IS NOT NULL AND low_confidence = 0 AND frame_score IS NOT "
        "NULL AND frame_score < ?1 THEN 'flagged' WHEN ?2 IS NOT NULL AND COALESCE(face_count, 0) >= 1 AND face_score "
        "IS NOT NULL AND face_score < ?2 THEN 'soft' ELSE NULL END, updated_at = CURRENT_TIMESTAMP WHERE file_path IN "
        "(";
    Params params = {threshold_value(thresholds.frame), threshold_value(thresholds.face)};
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      sql += i == 0 ? "?" : ",?";
      sql += std::to_string(i + 3);
      params.emplace_back(chunk[i]);
    }
    sql += ") AND (blur_status IS NULL OR blur_status IN ('flagged','soft'))";
    TRY(conn.execute(sql, params));
  }
  return {};
}

Status store_face_score(Connection& conn, std::string_view path, std::optional<float> face_score,
                        std::uint32_t face_count, std::int64_t mtime_ms, const BlurThresholds& thresholds) {
  std::optional<double> score;
  if (face_score) score = static_cast<double>(*face_score);
  TRY(conn.execute(
      "INSERT INTO photo_focus (file_path, face_score, face_count, face_mtime_ms, updated_at) VALUES (?1, ?2, ?3, ?4, "
      "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET face_score = excluded.face_score, face_count = "
      "excluded.face_count, face_mtime_ms = excluded.face_mtime_ms, updated_at = CURRENT_TIMESTAMP",
      {path, score, static_cast<std::int64_t>(face_count), mtime_ms}));
  const std::string one(path);
  return apply_blur_flags(conn, std::span<const std::string>(&one, 1), thresholds);
}

}  // namespace tvl::db
