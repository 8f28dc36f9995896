#include "features/delivery/watermark_presets.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/unicode.h"
#include "features/delivery/delivery_internal.h"

namespace tvl::features::delivery {
namespace {

constexpr std::string_view kPresetSelect =
    "SELECT id, name, image_path, position, opacity, scale_pct, created_at, updated_at FROM watermark_presets";

constexpr std::string_view kAnchors[] = {"top-left",     "top-center",  "top-right",     "center-left", "center",
                                         "center-right", "bottom-left", "bottom-center", "bottom-right"};

Result<PresetInput> read_preset_input(const Json& j, bool update) {
  std::vector<std::string_view> fields{"id", "name", "image_path", "position", "opacity", "scale_pct"};
  if (!update) fields.erase(fields.begin());
  RecordReader r(j, update ? "UpdateWatermarkPreset" : "NewWatermarkPreset", std::move(fields));
  TRY(r.check());
  PresetInput in;
  if (update) in.id = TRY(r.req<std::int64_t>("id"));
  in.name = TRY(r.req<std::string>("name"));
  in.image_path = TRY(r.req<std::string>("image_path"));
  in.position = TRY(r.or_default<std::string>("position", "bottom-right"));
  in.opacity = TRY(r.or_default<std::int64_t>("opacity", 80));
  in.scale_pct = TRY(r.or_default<std::int64_t>("scale_pct", 20));
  return in;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<PresetInput> read_new_preset(const Json& j) { return read_preset_input(j, false); }
Result<PresetInput> read_update_preset(const Json& j) { return read_preset_input(j, true); }

Result<PresetInput> normalize_preset(PresetInput in) {
  in.name = unicode::trim_white_space(in.name);
  if (in.name.empty()) return Error("name is empty");
  in.image_path = unicode::trim_white_space(in.image_path);
  if (in.image_path.empty()) return Error("pick a watermark image");
  if (std::find(std::begin(kAnchors), std::end(kAnchors), in.position) == std::end(kAnchors)) {
    in.position = "bottom-right";
  }
  in.opacity = std::clamp<std::int64_t>(in.opacity, 0, 100);
  in.scale_pct = std::clamp<std::int64_t>(in.scale_pct, 1, 100);
  return in;
}

Json preset_json(const WatermarkPreset& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["image_path"] = p.image_path;
  j["position"] = p.position;
  j["opacity"] = p.opacity;
  j["scale_pct"] = p.scale_pct;
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
  j["image_present"] = p.image_present;
  return j;
}

Result<WatermarkPreset> preset_from_row(const db::Row& r) {
  WatermarkPreset p;
  p.image_path = TRY(text_col(r, 2));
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
  for (const auto& row : rows) out.push_back(TRY(preset_from_row(row)));
  return out;
}

Result<std::optional<WatermarkPreset>> get_preset(db::Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(std::string(kPresetSelect) + " WHERE id = ?1", {id}));
  if (!row) return std::optional<WatermarkPreset>{};
  return std::optional<WatermarkPreset>(TRY(preset_from_row(*row)));
}

Result<std::optional<WatermarkSpec>> watermark_spec_for(db::Connection& conn, std::optional<std::int64_t> id) {
  if (!id) return std::optional<WatermarkSpec>{};
  auto preset = TRY(get_preset(conn, *id));
  if (!preset) return std::optional<WatermarkSpec>{};
  return std::optional<WatermarkSpec>(
      WatermarkSpec{preset->image_path, preset->position, preset->opacity, preset->scale_pct});
}

Result<std::int64_t> create_preset(db::Connection& conn, const PresetInput& p) {
  TRY(
      conn.execute("INSERT INTO watermark_presets (name, image_path, position, opacity, scale_pct)\n"
                   "             VALUES (?1, ?2, ?3, ?4, ?5)",
                   {p.name, p.image_path, p.position, p.opacity, p.scale_pct}));
  return conn.last_insert_rowid();
}

Status update_preset(db::Connection& conn, const PresetInput& p) {
  TRY(
      conn.execute("UPDATE watermark_presets SET\n"
                   "                name = ?1, image_path = ?2, position = ?3,\n"
                   "                opacity = ?4, scale_pct = ?5, updated_at = CURRENT_TIMESTAMP\n"
                   "             WHERE id = ?6",
                   {p.name, p.image_path, p.position, p.opacity, p.scale_pct, p.id.value_or(0)}));
  return {};
}

Status delete_preset(db::Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM watermark_presets WHERE id = ?1", {id}));
  return {};
}

Result<std::vector<std::string>> destinations_using(db::Connection& conn, std::int64_t id) {
  auto rows =
      TRY(conn.query("SELECT name FROM ftp_destinations WHERE watermark_preset_id = ?1\n"
                     "             ORDER BY sort_index, name COLLATE NOCASE",
                     {id}));
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(TRY(text_col(row, 0)));
  return names;
}

}  // namespace tvl::features::delivery
