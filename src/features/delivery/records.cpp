#include "features/delivery/records.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/text.h"
#include "contract/features/delivery/records.h"

namespace tvl::features::delivery {

Json stamps_json(const std::map<std::string, SourceStamp>& stamps) {
  Json out = Json::object();
  for (const auto& [path, s] : stamps) out[path] = to_json(s);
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
  return from_json<SendRecipe>(j);
}

std::optional<std::uint32_t> stored_recipe_version(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object() || !j->contains("version")) return std::nullopt;
  auto version = FromJson<std::uint32_t>::read(j->at("version"));
  return version ? std::optional<std::uint32_t>(*version) : std::nullopt;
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
                    dump_json(json_array_of(c.outcomes)), dump_json(to_json(c.recipe)), send_id}));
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

Result<std::int64_t> insert_pending_rename(db::Connection& conn, std::int64_t send_id, const RenameScope& scope,
                                           std::string_view source_path, std::string_view remote_dir,
                                           std::string_view temporary_name, std::string_view final_name,
                                           std::uint64_t bytes) {
  TRY(conn.execute(
      "INSERT INTO ftp_send_renames (send_id, source_path, remote_dir, temporary_name, final_name, bytes, dest_host, "
      "dest_port, dest_user, dest_folder) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      {send_id, source_path, remote_dir, temporary_name, final_name, static_cast<std::int64_t>(bytes), scope.host,
       scope.port, scope.user, scope.folder}));
  return conn.last_insert_rowid();
}

Result<std::int64_t> drop_pending_renames(db::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::int64_t dropped = 0;
  for (const std::int64_t id : ids) {
    dropped += TRY(conn.execute("DELETE FROM ftp_send_renames WHERE id = ?1", {id}));
  }
  return dropped;
}

Result<std::vector<PendingRenameRow>> load_pending_renames(db::Connection& conn, std::int64_t destination_id) {
  auto rows = TRY(conn.query(
      "SELECT r.id, r.send_id, r.source_path, r.remote_dir, r.temporary_name, r.final_name, r.bytes, r.dest_host, "
      "r.dest_port, r.dest_user, r.dest_folder FROM ftp_send_renames r JOIN ftp_sends s ON s.id = r.send_id WHERE "
      "s.destination_id = ?1 AND s.status <> 'running' ORDER BY r.remote_dir, r.id",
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
    auto host = r.text_at(7);
    auto port = r.int_at(8);
    auto user = r.text_at(9);
    auto folder = r.text_at(10);
    if (host && port && user && folder) p.scope = RenameScope{*host, *port, *user, *folder};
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
