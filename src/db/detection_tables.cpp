/*
 * Turns rows of job_photos and face_detections into records, and converts between enum values and
 * the words stored in the database. Each vocabulary is one constant table that is scanned in both
 * directions, so writing and parsing a word cannot drift apart. The loaders run a query with a
 * fixed column order and copy cells by position, so a column list and the indexes that read it
 * must change together. Record fields keep status and source as raw text; parsing them into enums
 * is a separate step for the caller.
 */
#include "db/detection_tables.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tvl::db {
namespace {

// Scans the table for an exact, case-sensitive match: "matched" gives PhotoStatus::Matched, while
// "Matched" or an empty text gives nullopt.
template <typename E, std::size_t N>
std::optional<E> find_text(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// The returned view points at a string literal, so it stays valid for the whole run. A value
// without an entry gives an empty view, so a new enumerator needs its table line too.
template <typename E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

// The size must equal the number of entries. A larger size would still compile and fill the tail
// with the first enumerator paired with an empty name, and parsing an empty text would then
// succeed.
constexpr std::array<std::pair<PhotoStatus, std::string_view>, 6> kStatuses = {{
    {PhotoStatus::Pending, "pending"},
    {PhotoStatus::Matched, "matched"},
    {PhotoStatus::Error, "error"},
    {PhotoStatus::Embedded, "embedded"},
    {PhotoStatus::Unmatched, "unmatched"},
    {PhotoStatus::Stamped, "stamped"},
}};

constexpr std::array<std::pair<MatchSource, std::string_view>, 7> kSources = {{
    {MatchSource::AutoApproved, "auto_approved"},
    {MatchSource::Auto, "auto"},
    {MatchSource::Unmatched, "unmatched"},
    {MatchSource::Rejected, "rejected"},
    {MatchSource::Confirmed, "confirmed"},
    {MatchSource::Reassigned, "reassigned"},
    {MatchSource::OcrOnly, "ocr_only"},
}};

constexpr std::array<std::pair<CascadeBand, std::string_view>, 3> kBands = {{
    {CascadeBand::AdafaceDirect, "adaface_direct"},
    {CascadeBand::Borderline, "borderline"},
    {CascadeBand::BelowFloor, "below_floor"},
}};

}  // namespace

// The indexes follow kPhotoColumns. NULL in an optional field stays empty, while NULL in a plain
// field becomes 0 or an empty string, and an empty status parses to no PhotoStatus.
JobPhoto photo_from_row(const Row& r) {
  JobPhoto p;
  p.id = r.int_at(0).value_or(0);
  p.job_id = r.int_at(1).value_or(0);
  p.file_path = r.text_at(2).value_or("");
  p.file_hash = r.text_at(3);
  p.detected_subject_id = r.int_at(4);
  p.match_confidence = r.real_at(5);
  p.stamped_values = r.text_at(6);
  p.status = r.text_at(7).value_or("");
  p.error_message = r.text_at(8);
  p.processed_at = r.text_at(9);
  // SQLite has no boolean type: NULL and 0 read as false, any other integer as true.
  p.ocr_miss_visible_jersey = r.int_at(10).value_or(0) != 0;
  p.excluded_from_calibration = r.int_at(11).value_or(0) != 0;
  return p;
}

std::string_view photo_status_text(PhotoStatus status) { return text_of(kStatuses, status); }
std::optional<PhotoStatus> parse_photo_status(std::string_view text) { return find_text(kStatuses, text); }

std::string_view match_source_text(MatchSource source) { return text_of(kSources, source); }
std::optional<MatchSource> parse_match_source(std::string_view text) { return find_text(kSources, text); }
// Auto gives false although AutoApproved gives true; Unmatched, Rejected and OcrOnly give false as
// well.
bool is_accepted_identity(MatchSource source) {
  return source == MatchSource::AutoApproved || source == MatchSource::Confirmed || source == MatchSource::Reassigned;
}

std::string_view cascade_band_text(CascadeBand band) { return text_of(kBands, band); }
std::optional<CascadeBand> parse_cascade_band(std::string_view text) { return find_text(kBands, text); }

Result<std::vector<JobPhoto>> load_job_photos(Connection& conn, std::int64_t job_id) {
  // Only the constant column list is formatted into the SQL; the job id is bound. A job without
  // photos gives an empty vector, not an error.
  auto rows =
      TRY(conn.query(fmt::format("SELECT {} FROM job_photos WHERE job_id = ?1 ORDER BY id", kPhotoColumns), {job_id}));
  std::vector<JobPhoto> photos;
  photos.reserve(rows.size());
  for (const Row& r : rows) photos.push_back(photo_from_row(r));
  return photos;
}

Result<std::optional<JobPhoto>> load_job_photo(Connection& conn, std::int64_t photo_id) {
  auto row = TRY(conn.query_row(fmt::format("SELECT {} FROM job_photos WHERE id = ?1", kPhotoColumns), {photo_id}));
  // A missing photo is a success holding an empty optional, so callers have to tell it apart from
  // a failed query.
  if (!row) return std::optional<JobPhoto>();
  return std::optional<JobPhoto>(photo_from_row(*row));
}

Result<std::vector<FaceDetectionRecord>> load_photo_detections(Connection& conn, std::int64_t photo_id) {
  // The loop below reads these sixteen columns as indexes 0 to 15. A column inserted in the middle
  // shifts every later index.
  auto rows = TRY(conn.query(
      "SELECT id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, matched_subject_id, "
      "match_confidence, match_source, ocr_number, match_source_cascade, adaface_top_similarity, focus_score, "
      "model_version FROM face_detections WHERE photo_id = ?1 ORDER BY id",
      {photo_id}));
  std::vector<FaceDetectionRecord> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    FaceDetectionRecord d;
    d.id = r.int_at(0).value_or(0);
    d.photo_id = r.int_at(1).value_or(0);
    d.bbox_x = r.real_at(2).value_or(0);
    d.bbox_y = r.real_at(3).value_or(0);
    d.bbox_w = r.real_at(4).value_or(0);
    d.bbox_h = r.real_at(5).value_or(0);
    // A cell that is not a blob leaves the embedding empty instead of failing the load.
    if (const Blob* blob = r[6].as_blob()) d.embedding = *blob;
    d.quality = r.real_at(7);
    d.matched_subject_id = r.int_at(8);
    d.match_confidence = r.real_at(9);
    // Kept as stored text, so a word outside kSources survives loading; parse_match_source would
    // answer nullopt for it.
    d.match_source = r.text_at(10).value_or("");
    d.ocr_number = r.text_at(11);
    d.match_source_cascade = r.text_at(12);
    d.adaface_top_similarity = r.real_at(13);
    d.focus_score = r.real_at(14);
    d.model_version = r.text_at(15);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tvl::db
