/*
 * Cleans, stores and reads watermark presets and reduces one to what a render needs. Input is
 * meant to pass through normalize_preset before create_preset or update_preset, which bind the
 * values unchanged. Every read goes through preset_from_row, which also looks on disk for the
 * image. A missing preset is an empty optional, while an Error means that the query or a column
 * failed.
 */
#include "features/delivery/watermark_presets.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/unicode.h"
#include "features/delivery/delivery_internal.h"

namespace tvl::features::delivery {
namespace {

// preset_from_row reads these columns by index, so a change in their order or number must be made
// there too.
constexpr std::string_view kPresetSelect =
    "SELECT id, name, image_path, position, opacity, scale_pct, created_at, updated_at FROM watermark_presets";

constexpr std::string_view kAnchors[] = {"top-left",     "top-center",  "top-right",     "center-left", "center",
                                         "center-right", "bottom-left", "bottom-center", "bottom-right"};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts; a folder or any stat failure
  // does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

template <typename Preset>
Result<Preset> normalize_preset(Preset in) {
  in.name = unicode::trim_white_space(in.name);
  if (in.name.empty()) return Error("name is empty");
  in.image_path = unicode::trim_white_space(in.image_path);
  if (in.image_path.empty()) return Error("pick a watermark image");
  // The match is exact and case-sensitive: "Center" is not an anchor and silently becomes
  // "bottom-right", whereas a blank name or path is refused.
  if (std::find(std::begin(kAnchors), std::end(kAnchors), in.position) == std::end(kAnchors)) {
    in.position = "bottom-right";
  }
  in.opacity = std::clamp<std::int64_t>(in.opacity, 0, 100);
  // Scale starts at 1, not 0 as opacity does: a scale of 0 becomes 1, and an opacity of 150
  // becomes 100.
  in.scale_pct = std::clamp<std::int64_t>(in.scale_pct, 1, 100);
  return in;
}

// The template's body is visible only in this source file, so each input type used elsewhere needs
// its instantiation here or linking fails.
template Result<NewPreset> normalize_preset(NewPreset);
template Result<PresetUpdate> normalize_preset(PresetUpdate);

Result<WatermarkPreset> preset_from_row(const db::Row& r) {
  WatermarkPreset p;
  p.image_path = TRY(text_col(r, 2));
  // Checked at each read and not stored, so the answer changes when the file is removed or returns
  // while the row stays the same.
  p.image_present = !unicode::trim_white_space(p.image_path).empty() && is_regular_file(p.image_path);
  p.id = TRY(int_col(r, 0));
  p.name = TRY(text_col(r, 1));
  p.position = TRY(text_col(r, 3));
  p.opacity = TRY(int_col(r, 4));
  p.scale_pct = TRY(int_col(r, 5));
  p.created_at = TRY(text_col(r, 6));
  p.updated_at = TRY(text_col(r, 7));
  return p;
}

Result<std::vector<WatermarkPreset>> list_presets(db::Connection& conn) {
  auto rows = TRY(conn.query(std::string(kPresetSelect) + " ORDER BY name COLLATE NOCASE"));
  std::vector<WatermarkPreset> out;
  // One unreadable row fails the whole list.
  for (const auto& row : rows) out.push_back(TRY(preset_from_row(row)));
  return out;
}

Result<std::optional<WatermarkPreset>> get_preset(db::Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(std::string(kPresetSelect) + " WHERE id = ?1", {id}));
  if (!row) return std::optional<WatermarkPreset>{};
  return std::optional<WatermarkPreset>(TRY(preset_from_row(*row)));
}

Result<std::optional<WatermarkPlacement>> watermark_spec_for(db::Connection& conn, std::optional<std::int64_t> id) {
  if (!id) return std::optional<WatermarkPlacement>{};
  auto preset = TRY(get_preset(conn, *id));
  // No id and an id whose preset is gone give the same answer: no watermark. Neither is an error.
  if (!preset) return std::optional<WatermarkPlacement>{};
  return std::optional<WatermarkPlacement>(
      WatermarkPlacement{preset->image_path, preset->position, preset->opacity, preset->scale_pct});
}

Result<std::int64_t> create_preset(db::Connection& conn, const NewPreset& p) {
  TRY(
      conn.execute("INSERT INTO watermark_presets (name, image_path, position, opacity, scale_pct)\n"
                   "             VALUES (?1, ?2, ?3, ?4, ?5)",
                   {p.name, p.image_path, p.position, p.opacity, p.scale_pct}));
  // SQLite keeps this value per connection, so it must be read before another insert on the same
  // one.
  return conn.last_insert_rowid();
}

Status update_preset(db::Connection& conn, const PresetUpdate& p) {
  // An id that matches no row changes nothing and still succeeds; delete_preset behaves alike.
  TRY(
      conn.execute("UPDATE watermark_presets SET\n"
                   "                name = ?1, image_path = ?2, position = ?3,\n"
                   "                opacity = ?4, scale_pct = ?5, updated_at = CURRENT_TIMESTAMP\n"
                   "             WHERE id = ?6",
                   {p.name, p.image_path, p.position, p.opacity, p.scale_pct, p.id}));
  return {};
}

Status delete_preset(db::Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM watermark_presets WHERE id = ?1", {id}));
  return {};
}

Result<std::vector<std::string>> destinations_using(db::Connection& conn, std::int64_t id) {
  // Ordered by sort_index, with equal ones by name regardless of ASCII case. An unused preset
  // gives an empty list.
  auto rows =
      TRY(conn.query("SELECT name FROM ftp_destinations WHERE watermark_preset_id = ?1\n"
                     "             ORDER BY sort_index, name COLLATE NOCASE",
                     {id}));
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(TRY(text_col(row, 0)));
  return names;
}

}  // namespace tvl::features::delivery
