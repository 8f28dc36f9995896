#include "features/delivery/records.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "contract/features/delivery/records.h"

namespace tvl::features::delivery {
namespace {

template <typename T>
Json optional_number(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Stored documents are objects; the positional array form of argument
// records does not apply to them.
Result<RecordReader> object_reader(const Json& j, std::string_view name, std::vector<std::string_view> fields) {
  if (!j.is_object()) return invalid_type(j, fmt::format("struct {}", name));
  return RecordReader(j, name, std::move(fields));
}

}  // namespace
}  // namespace tvl::features::delivery

namespace tvl {

using features::delivery::AdjustRecord;
using features::delivery::CropRecord;
using features::delivery::OutcomeRow;
using features::delivery::RecipeFile;
using features::delivery::SendRecipe;
using features::delivery::SourceStamp;
using features::delivery::WatermarkPlacement;

template <>
struct FromJson<OutcomeRow> {
  static Result<OutcomeRow> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(
        j, "OutcomeRow", {"source_path", "ok", "bytes", "error", "remote_name", "remote_dir"}));
    OutcomeRow row;
    row.source_path = TRY(r.req<std::string>("source_path"));
    row.ok = TRY(r.req<bool>("ok"));
    row.bytes = TRY(r.or_default<std::uint64_t>("bytes", 0));
    row.error = TRY(r.opt<std::string>("error"));
    row.remote_name = TRY(r.opt<std::string>("remote_name"));
    row.remote_dir = TRY(r.opt<std::string>("remote_dir"));
    return row;
  }
};

template <>
struct FromJson<SourceStamp> {
  static Result<SourceStamp> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(j, "SourceStamp", {"size", "mtime_ms", "taken", "subsec_ms"}));
    SourceStamp s;
    s.size = TRY(r.req<std::uint64_t>("size"));
    s.mtime_ms = TRY(r.opt<std::int64_t>("mtime_ms"));
    s.taken = TRY(r.opt<std::int64_t>("taken"));
    s.subsec_ms = TRY(r.opt<std::uint32_t>("subsec_ms"));
    return s;
  }
};

template <>
struct FromJson<WatermarkPlacement> {
  static Result<WatermarkPlacement> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(j, "WatermarkPlacement",
                                                   {"image_path", "position", "opacity_pct", "scale_pct"}));
    WatermarkPlacement w;
    w.image_path = TRY(r.req<std::string>("image_path"));
    w.position = TRY(r.req<std::string>("position"));
    w.opacity_pct = TRY(r.req<std::int64_t>("opacity_pct"));
    w.scale_pct = TRY(r.req<std::int64_t>("scale_pct"));
    return w;
  }
};

template <>
struct FromJson<CropRecord> {
  static Result<CropRecord> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(
        j, "CropRecord", {"file_path", "crop_x", "crop_y", "crop_w", "crop_h", "rotation_deg"}));
    CropRecord c;
    c.file_path = TRY(r.req<std::string>("file_path"));
    c.crop_x = TRY(r.req<float>("crop_x"));
    c.crop_y = TRY(r.req<float>("crop_y"));
    c.crop_w = TRY(r.req<float>("crop_w"));
    c.crop_h = TRY(r.req<float>("crop_h"));
    c.rotation_deg = TRY(r.req<float>("rotation_deg"));
    return c;
  }
};

template <>
struct FromJson<AdjustRecord> {
  static Result<AdjustRecord> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(
        j, "AdjustRecord",
        {"file_path", "temp", "tint", "exposure", "contrast", "highlights", "shadows", "whites", "blacks", "vibrance",
         "saturation", "clarity", "texture", "curve"}));
    AdjustRecord a;
    a.file_path = TRY(r.req<std::string>("file_path"));
    a.temp = TRY(r.req<float>("temp"));
    a.tint = TRY(r.req<float>("tint"));
    a.exposure = TRY(r.req<float>("exposure"));
    a.contrast = TRY(r.req<float>("contrast"));
    a.highlights = TRY(r.req<float>("highlights"));
    a.shadows = TRY(r.req<float>("shadows"));
    a.whites = TRY(r.req<float>("whites"));
    a.blacks = TRY(r.req<float>("blacks"));
    a.vibrance = TRY(r.req<float>("vibrance"));
    a.saturation = TRY(r.req<float>("saturation"));
    a.clarity = TRY(r.or_default<float>("clarity", 0));
    a.texture = TRY(r.or_default<float>("texture", 0));
    for (const auto& point : TRY(r.or_default<std::vector<std::vector<float>>>("curve", {}))) {
      if (point.size() != 2)
        return Error(fmt::format("invalid length {}, expected a point of 2 numbers", point.size()));
      a.curve.emplace_back(point[0], point[1]);
    }
    return a;
  }
};

template <>
struct FromJson<RecipeFile> {
  static Result<RecipeFile> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(j, "RecipeFile", {"crop", "adjust", "remote_name"}));
    RecipeFile f;
    f.crop = TRY(r.opt<CropRecord>("crop"));
    f.adjust = TRY(r.opt<AdjustRecord>("adjust"));
    f.remote_name = TRY(r.or_default<std::string>("remote_name", ""));
    return f;
  }
};

template <>
struct FromJson<SendRecipe> {
  static Result<SendRecipe> read(const Json& j) {
    auto r = TRY(features::delivery::object_reader(
        j, "SendRecipe",
        {"version", "max_long_edge", "dont_enlarge", "jpeg_quality", "max_file_size_kb", "sharpen", "watermark",
         "embed_metadata", "files", "stale_temporaries_removed"}));
    SendRecipe s;
    s.version = TRY(r.or_default<std::uint32_t>("version", 0));
    s.max_long_edge = TRY(r.or_default<std::int64_t>("max_long_edge", 0));
    s.dont_enlarge = TRY(r.or_default<bool>("dont_enlarge", false));
    s.jpeg_quality = TRY(r.or_default<std::int64_t>("jpeg_quality", 0));
    s.max_file_size_kb = TRY(r.or_default<std::int64_t>("max_file_size_kb", 0));
    s.sharpen = TRY(r.or_default<std::string>("sharpen", ""));
    s.watermark = TRY(r.opt<WatermarkPlacement>("watermark"));
    s.embed_metadata = TRY(r.or_default<bool>("embed_metadata", false));
    const Json files = TRY(r.or_default<Json>("files", Json::object()));
    if (!files.is_object()) return invalid_type(files, "a map");
    for (const auto& [path, file] : files.items()) s.files[path] = TRY(FromJson<RecipeFile>::read(file));
    s.stale_temporaries_removed = TRY(r.or_default<std::uint64_t>("stale_temporaries_removed", 0));
    return s;
  }
};

}  // namespace tvl

namespace tvl::features::delivery {

Json crop_json(const CropRecord& c) {
  Json j = Json::object();
  j["file_path"] = c.file_path;
  j["crop_x"] = f32_shortest_json(c.crop_x);
  j["crop_y"] = f32_shortest_json(c.crop_y);
  j["crop_w"] = f32_shortest_json(c.crop_w);
  j["crop_h"] = f32_shortest_json(c.crop_h);
  j["rotation_deg"] = f32_shortest_json(c.rotation_deg);
  return j;
}

Json adjust_json(const AdjustRecord& a) {
  Json j = Json::object();
  j["file_path"] = a.file_path;
  const std::pair<const char*, float> sliders[] = {{"temp", a.temp},
                                                   {"tint", a.tint},
                                                   {"exposure", a.exposure},
                                                   {"contrast", a.contrast},
                                                   {"highlights", a.highlights},
                                                   {"shadows", a.shadows},
                                                   {"whites", a.whites},
                                                   {"blacks", a.blacks},
                                                   {"vibrance", a.vibrance},
                                                   {"saturation", a.saturation},
                                                   {"clarity", a.clarity},
                                                   {"texture", a.texture}};
  for (const auto& [name, value] : sliders) j[name] = f32_shortest_json(value);
  Json curve = Json::array();
  for (const auto& [x, y] : a.curve) curve.push_back(Json::array({f32_shortest_json(x), f32_shortest_json(y)}));
  j["curve"] = std::move(curve);
  return j;
}

Json recipe_json(const SendRecipe& s) {
  Json j = Json::object();
  j["version"] = s.version;
  j["max_long_edge"] = s.max_long_edge;
  j["dont_enlarge"] = s.dont_enlarge;
  j["jpeg_quality"] = s.jpeg_quality;
  j["max_file_size_kb"] = s.max_file_size_kb;
  j["sharpen"] = s.sharpen;
  if (s.watermark) {
    Json w = Json::object();
    w["image_path"] = s.watermark->image_path;
    w["position"] = s.watermark->position;
    w["opacity_pct"] = s.watermark->opacity_pct;
    w["scale_pct"] = s.watermark->scale_pct;
    j["watermark"] = std::move(w);
  } else {
    j["watermark"] = nullptr;
  }
  j["embed_metadata"] = s.embed_metadata;
  Json files = Json::object();
  for (const auto& [path, f] : s.files) {
    Json fj = Json::object();
    fj["crop"] = f.crop ? crop_json(*f.crop) : Json(nullptr);
    fj["adjust"] = f.adjust ? adjust_json(*f.adjust) : Json(nullptr);
    fj["remote_name"] = f.remote_name;
    files[path] = std::move(fj);
  }
  j["files"] = std::move(files);
  j["stale_temporaries_removed"] = s.stale_temporaries_removed;
  return j;
}

Json stamps_json(const std::map<std::string, SourceStamp>& stamps) {
  Json out = Json::object();
  for (const auto& [path, s] : stamps) {
    Json j = Json::object();
    j["size"] = s.size;
    j["mtime_ms"] = optional_number(s.mtime_ms);
    j["taken"] = optional_number(s.taken);
    j["subsec_ms"] = optional_number(s.subsec_ms);
    out[path] = std::move(j);
  }
  return out;
}

Result<std::vector<OutcomeRow>> parse_outcome_rows(std::string_view text) {
  const Json j = TRY(parse_json(text));
  return FromJson<std::vector<OutcomeRow>>::read(j);
}

Result<std::map<std::string, SourceStamp>> parse_source_stamps(std::string_view text) {
  const Json j = TRY(parse_json(text));
  if (!j.is_object()) return invalid_type(j, "a map");
  std::map<std::string, SourceStamp> out;
  // The strict parser refuses a repeated key, so each path occurs once.
  for (const auto& [path, stamp] : j.items()) out[path] = TRY(FromJson<SourceStamp>::read(stamp));
  return out;
}

Result<SendRecipe> parse_send_recipe(std::string_view text) {
  const Json j = TRY(parse_json(text));
  return FromJson<SendRecipe>::read(j);
}

std::optional<SourceStamp> current_source_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  SourceStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) {
    s.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
  return s;
}

std::optional<std::string> first_error_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto line = text.substr(0, text.find('\n'));
  if (line.size() != text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto trimmed = text::trim_ascii_space(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<std::int64_t> insert_send(db::Connection& conn, std::optional<std::int64_t> destination_id,
                                 std::string_view destination_name, std::string_view destination_host,
                                 const std::vector<std::string>& file_paths) {
  Json paths = Json::array();
  for (const auto& p : file_paths) paths.push_back(p);
  TRY(
      conn.execute("INSERT INTO ftp_sends (destination_id, destination_name, destination_host, file_count, "
                   "file_paths_json, status) VALUES (?1, ?2, ?3, ?4, ?5, 'running')",
                   {db::Value(destination_id), destination_name, destination_host,
                    static_cast<std::int64_t>(file_paths.size()), dump_json(paths)}));
  return conn.last_insert_rowid();
}

Status close_send(db::Connection& conn, std::int64_t send_id, const SendClose& c) {
  TRY(
      conn.execute("UPDATE ftp_sends SET status = ?1, success_count = ?2, failure_count = ?3, total_bytes = ?4, "
                   "error = ?5, outcomes_json = ?6, recipe_json = ?7, finished_at = CURRENT_TIMESTAMP WHERE id = ?8",
                   {c.status, c.success_count, c.failure_count, c.total_bytes, db::Value(c.error),
                    dump_json(json_array_of(c.outcomes)), dump_json(recipe_json(c.recipe)), send_id}));
  return {};
}

namespace {

// record_outcome inside a transaction the caller holds.
Status append_outcome(db::Connection& conn, std::int64_t send_id, const FileOutcome& outcome,
                      const std::optional<SourceStamp>& stamp, bool rename_unanswered = false) {
  auto row = TRY(conn.query_row("SELECT outcomes_json, source_stamps_json FROM ftp_sends WHERE id = ?1", {send_id}));
  if (!row) return Error(fmt::format("send {} not found", send_id));
  Json outcomes = parse_json(row->text_at(0).value_or("[]")).value_or(Json::array());
  if (!outcomes.is_array()) outcomes = Json::array();
  outcomes.push_back(to_json(outcome));
  std::string stamps_text = row->text_at(1).value_or("{}");
  if (stamp) {
    auto stamps = parse_source_stamps(stamps_text);
    std::map<std::string, SourceStamp> merged =
        stamps ? std::move(stamps).value() : std::map<std::string, SourceStamp>{};
    merged[outcome.source_path] = *stamp;
    stamps_text = dump_json(stamps_json(merged));
  }
  TRY(conn.execute(
      "UPDATE ftp_sends SET outcomes_json = ?1, source_stamps_json = ?2, success_count = success_count + ?3, "
      "failure_count = failure_count + ?4, total_bytes = total_bytes + ?5 WHERE id = ?6",
      {dump_json(outcomes), stamps_text, std::int64_t{outcome.ok ? 1 : 0}, std::int64_t{outcome.ok ? 0 : 1},
       static_cast<std::int64_t>(outcome.ok ? outcome.bytes : 0), send_id}));
  // The file's rename, if one was recorded, has its answer now.
  if (!rename_unanswered) {
    TRY(conn.execute("DELETE FROM ftp_send_renames WHERE send_id = ?1 AND source_path = ?2",
                     {send_id, outcome.source_path}));
  }
  return {};
}

}  // namespace

Status record_outcome(db::Connection& conn, std::int64_t send_id, const FileOutcome& outcome,
                      const std::optional<SourceStamp>& stamp, bool rename_unanswered) {
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  TRY(append_outcome(conn, send_id, outcome, stamp, rename_unanswered));
  TRY(tx.commit());
  return {};
}

Result<std::int64_t> insert_pending_rename(db::Connection& conn, std::int64_t send_id, std::string_view source_path,
                                           std::string_view remote_dir, std::string_view temporary_name,
                                           std::string_view final_name, std::uint64_t bytes) {
  TRY(conn.execute(
      "INSERT INTO ftp_send_renames (send_id, source_path, remote_dir, temporary_name, final_name, bytes) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      {send_id, source_path, remote_dir, temporary_name, final_name, static_cast<std::int64_t>(bytes)}));
  return conn.last_insert_rowid();
}

Result<std::vector<PendingRenameRow>> load_pending_renames(db::Connection& conn, std::int64_t destination_id) {
  auto rows = TRY(conn.query(
      "SELECT r.id, r.send_id, r.source_path, r.remote_dir, r.temporary_name, r.final_name, r.bytes FROM "
      "ftp_send_renames r JOIN ftp_sends s ON s.id = r.send_id WHERE s.destination_id = ?1 AND s.status <> 'running' "
      "ORDER BY r.remote_dir, r.id",
      {destination_id}));
  std::vector<PendingRenameRow> out;
  for (const auto& r : rows) {
    PendingRenameRow p;
    p.id = r.int_at(0).value_or(0);
    p.send_id = r.int_at(1).value_or(0);
    p.source_path = r.text_at(2).value_or("");
    p.remote_dir = r.text_at(3).value_or("");
    p.temporary_name = r.text_at(4).value_or("");
    p.final_name = r.text_at(5).value_or("");
    p.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(r.int_at(6).value_or(0), 0));
    out.push_back(std::move(p));
  }
  return out;
}

Status settle_pending_rename(db::Connection& conn, const PendingRenameRow& row, bool delivered) {
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  // Another look-up (the start's, a send's) may have settled it meanwhile.
  if (!TRY(conn.query_row("SELECT 1 FROM ftp_send_renames WHERE id = ?1", {row.id}))) return {};
  if (delivered) {
    FileOutcome o;
    o.source_path = row.source_path;
    o.ok = true;
    o.bytes = row.bytes;
    o.remote_name = row.final_name;
    o.remote_dir = row.remote_dir.empty() ? std::string("/") : row.remote_dir;
    // Counted as delivered by the send that renamed it; its failure count loses the file.
    TRY(append_outcome(conn, row.send_id, o, std::nullopt));
    TRY(
        conn.execute("UPDATE ftp_sends SET failure_count = MAX(failure_count - 1, 0), status = CASE WHEN status = "
                     "'failed' THEN 'partial' WHEN status = 'partial' AND failure_count <= 1 THEN 'success' ELSE "
                     "status END WHERE id = ?1",
                     {row.send_id}));
  }
  TRY(conn.execute("DELETE FROM ftp_send_renames WHERE id = ?1", {row.id}));
  TRY(tx.commit());
  return {};
}

Status set_send_local_copy(db::Connection& conn, std::int64_t send_id, const std::optional<std::string>& dir,
                           const std::optional<std::string>& error) {
  TRY(conn.execute("UPDATE ftp_sends SET local_copy_dir = ?1, local_copy_error = ?2 WHERE id = ?3",
                   {db::Value(dir), db::Value(error), send_id}));
  return {};
}

Status set_send_stamps(db::Connection& conn, std::int64_t send_id, const std::map<std::string, SourceStamp>& stamps) {
  TRY(conn.execute("UPDATE ftp_sends SET source_stamps_json = ?1 WHERE id = ?2",
                   {dump_json(stamps_json(stamps)), send_id}));
  return {};
}

namespace {

Result<std::int64_t> need_int(const db::Row& row, std::size_t i) {
  if (auto v = row.int_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

Result<std::string> need_text(const db::Row& row, std::size_t i) {
  if (auto v = row.text_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

Result<std::optional<std::string>> maybe_text(const db::Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(need_text(row, i)));
}

}  // namespace

Result<SendRecord> send_from_row(const db::Row& r) {
  SendRecord s;
  s.id = TRY(need_int(r, 0));
  if (!r.is_null(1)) s.destination_id = TRY(need_int(r, 1));
  s.destination_name = TRY(need_text(r, 2));
  s.destination_host = TRY(need_text(r, 3));
  s.file_count = TRY(need_int(r, 4));
  s.success_count = TRY(need_int(r, 5));
  s.failure_count = TRY(need_int(r, 6));
  s.total_bytes = TRY(need_int(r, 7));
  s.status = TRY(need_text(r, 8));
  s.error = TRY(maybe_text(r, 9));
  s.file_paths_json = TRY(need_text(r, 10));
  s.outcomes_json = TRY(need_text(r, 11));
  s.started_at = TRY(need_text(r, 12));
  s.finished_at = TRY(maybe_text(r, 13));
  s.recipe_json = TRY(need_text(r, 14));
  s.local_copy_dir = TRY(maybe_text(r, 15));
  s.local_copy_error = TRY(maybe_text(r, 16));
  return s;
}

Result<std::optional<SendRecord>> load_send(db::Connection& conn, std::int64_t send_id) {
  auto row = TRY(conn.query_row(fmt::format("SELECT {} FROM ftp_sends WHERE id = ?1", kSendColumns), {send_id}));
  if (!row) return std::optional<SendRecord>{};
  return std::optional<SendRecord>(TRY(send_from_row(*row)));
}

}  // namespace tvl::features::delivery
