/*
 * Stores sends, the outcomes of their files and the renames still waiting for an answer, and reads
 * them back. While a send runs, each landed outcome is a row of its own in ftp_send_outcomes;
 * close_send or settle_interrupted_send later folds those rows into the JSON list on the ftp_sends
 * row and deletes them in the same transaction, so an outcome is not counted in both places. Until
 * then, load_send adds the rows to the record in memory. A rename is recorded by
 * insert_pending_rename and removed when its outcome is appended with an answer, when it is
 * dropped by id or when settle_pending_rename decides it.
 */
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

// One stamp that cannot be read fails the whole map, and so does any JSON value other than an
// object. gather falls back to an empty map in that case.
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

// Reads the version alone, without going through SendRecipe, so a recipe that parse_send_recipe
// refuses can still tell its version. Text that does not parse, a value that is not an object and
// a missing or unreadable version all give nullopt.
std::optional<std::uint32_t> stored_recipe_version(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object() || !j->contains("version")) return std::nullopt;
  auto version = FromJson<std::uint32_t>::read(j->at("version"));
  return version ? std::optional<std::uint32_t>(*version) : std::nullopt;
}

std::optional<SourceStamp> current_source_stamp(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file gets the stamp of its target. A
  // folder, a device or a missing path has no stamp.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  SourceStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 leaves mtime_ms at its default. Otherwise the nanoseconds are cut to whole
  // milliseconds: 12 s and 345678901 ns give 12345.
  if (st.st_mtim.tv_sec >= 0) {
    s.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  }
  return s;
}

std::optional<std::string> first_error_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only the first line is looked at: a text that starts with a newline gives nullopt even if
  // later lines say something. Without a newline, find returns npos and substr takes the whole
  // text.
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
  // The row starts as 'running', which keeps its renames out of load_pending_renames and makes
  // fill_running_send count its outcome rows, until the send is closed or settled.
  TRY(
      conn.execute("INSERT INTO ftp_sends (destination_id, destination_name, destination_host, file_count, "
                   "file_paths_json, status) VALUES (?1, ?2, ?3, ?4, ?5, 'running')",
                   {db::Value(destination_id), destination_name, destination_host,
                    static_cast<std::int64_t>(file_paths.size()), dump_json(paths)}));
  // The id is the connection's latest insert, so no other insert may run on this connection
  // between the statement above and this call.
  return conn.last_insert_rowid();
}

namespace {

// A transaction of the caller's, or one of our own.
Result<std::optional<db::Transaction>> own_transaction(db::Connection& conn) {
  // SQLite refuses a BEGIN inside an open transaction. An empty optional means that the caller's
  // transaction is used and that commit_own leaves the commit to the caller. Immediate takes the
  // write lock at once, so no other connection can write between what gather reads and the update
  // built on it.
  if (conn.in_transaction()) return std::optional<db::Transaction>{};
  return std::optional<db::Transaction>(TRY(conn.begin(db::TxMode::Immediate)));
}

Status commit_own(std::optional<db::Transaction>& tx) {
  if (tx) TRY(tx->commit());
  return {};
}

// An entry without a usable path gives the empty string, so all such entries share one key in the
// maps of gather.
std::string source_of(const Json& outcome) {
  auto it = outcome.is_object() ? outcome.find("source_path") : outcome.end();
  return it != outcome.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ok_of(const Json& outcome) {
  auto it = outcome.is_object() ? outcome.find("ok") : outcome.end();
  return it != outcome.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t bytes_of(const Json& outcome) {
  auto it = outcome.is_object() ? outcome.find("bytes") : outcome.end();
  // The JSON parser stores a non-negative integer as unsigned, so a negative, fractional or
  // missing count adds 0 to the total.
  return it != outcome.end() && it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : 0;
}

// What a send's settling writes: its outcomes in the order of its files and
// the stamps of its sources.
struct Settled {
  // Starts as an array because a default Json is null, and a send without outcomes would then be
  // stored as "null" instead of "[]".
  Json outcomes = Json::array();
  std::string stamps_text;
  std::int64_t file_count = 0, success_count = 0, total_bytes = 0;
};

// A send that ends lists its files' outcomes as its files are listed; one
// cut short, in the order they landed.
enum class Order { Landed, Files };

// The outcomes already on the send (an earlier version wrote them there as
// they landed) and its rows, then those of `fill` that no row holds.
Result<Settled> gather(db::Connection& conn, std::int64_t send_id, const std::vector<FileOutcome>& fill, Order order) {
  // Only reads: the caller writes the result and deletes the rows, and must do both in the
  // transaction that covers this read, or an outcome landing in between would be deleted without
  // being kept.
  auto send = TRY(conn.query_row(
      "SELECT file_paths_json, outcomes_json, source_stamps_json, file_count FROM ftp_sends WHERE id = ?1", {send_id}));
  if (!send) return Error(fmt::format("send {} not found", send_id));
  Settled out;
  out.stamps_text = send->text_at(2).value_or("{}");
  out.file_count = send->int_at(3).value_or(0);
  std::vector<Json> entries;
  // Outcomes already on the send come first. A list that cannot be parsed counts as empty instead
  // of failing the settling.
  if (auto kept = parse_json(send->text_at(1).value_or("[]")); kept && kept->is_array()) {
    for (auto& o : *kept) entries.push_back(std::move(o));
  }
  std::map<std::string, SourceStamp> stamps;
  bool stamped = false;
  auto rows = TRY(
      conn.query("SELECT outcome_json, stamp_json FROM ftp_send_outcomes WHERE send_id = ?1 ORDER BY id", {send_id}));
  for (const auto& r : rows) {
    auto o = parse_json(r.text_at(0).value_or(""));
    // One damaged row is left out so that it cannot keep the whole send from being settled.
    if (!o || !o->is_object()) continue;
    // A row without a stamp becomes a null Json, which fails the is_object test below; its outcome
    // is still kept.
    auto stamp = r.text_at(1) ? parse_json(*r.text_at(1)) : Result<Json>(Json());
    if (auto read =
            stamp && stamp->is_object() ? FromJson<SourceStamp>::read(*stamp) : Result<SourceStamp>(Error("none"))) {
      // The stored stamps are parsed only when the first row with a readable stamp turns up. If
      // none does, their text goes back unchanged, even if it could not be parsed.
      if (!stamped) {
        stamps = parse_source_stamps(out.stamps_text).value_or(std::map<std::string, SourceStamp>{});
        stamped = true;
      }
      // A row's stamp replaces the one stored for the same path, and a later row replaces an
      // earlier one.
      stamps[source_of(*o)] = *read;
    }
    entries.push_back(std::move(o).value());
  }
  if (stamped) out.stamps_text = dump_json(stamps_json(stamps));
  if (!fill.empty()) {
    // Counts landed outcomes per path instead of just noting the path, because a send can list a
    // file twice. With one landed outcome for a path and two in fill, the first of the two is
    // taken as the landed one and the second is added.
    std::map<std::string, std::size_t> landed;
    for (const auto& e : entries) ++landed[source_of(e)];
    for (const auto& o : fill) {
      if (auto it = landed.find(o.source_path); it != landed.end() && it->second > 0) {
        --it->second;
        continue;
      }
      entries.push_back(to_json(o));
    }
  }
  std::map<std::string, std::size_t> position;
  auto paths = order == Order::Files ? parse_json(send->text_at(0).value_or("[]")) : Result<Json>(Json());
  if (paths && paths->is_array()) {
    std::size_t k = 0;
    for (const auto& p : *paths) {
      // emplace keeps the first position of a path listed twice. k also advances over an entry
      // that is not a string, so positions match the stored list.
      if (p.is_string()) position.emplace(p.get<std::string>(), k);
      ++k;
    }
  }
  auto place = [&](const Json& o) {
    auto it = position.find(source_of(o));
    return it == position.end() ? position.size() : it->second;
  };
  if (order == Order::Files) {
    // Stable, so several outcomes of one path, which share a position, stay in the order in which
    // they were gathered.
    std::stable_sort(entries.begin(), entries.end(), [&](const Json& a, const Json& b) { return place(a) < place(b); });
  }
  for (auto& e : entries) {
    // The counts are taken before the entry is moved into the list, which leaves it without its
    // content.
    if (ok_of(e)) {
      ++out.success_count;
      out.total_bytes += bytes_of(e);
    }
    out.outcomes.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// c.outcomes only fills in files that have no landed row. The counts and the status are written as
// the caller gives them; the counts that gather makes are not used here.
Status close_send(db::Connection& conn, std::int64_t send_id, const SendClose& c) {
  auto tx = TRY(own_transaction(conn));
  const Settled settled = TRY(gather(conn, send_id, c.outcomes, Order::Files));
  TRY(conn.execute(
      "UPDATE ftp_sends SET status = ?1, success_count = ?2, failure_count = ?3, total_bytes = ?4, error = ?5, "
      "outcomes_json = ?6, recipe_json = ?7, source_stamps_json = ?8, finished_at = CURRENT_TIMESTAMP WHERE id = ?9",
      {c.status, c.success_count, c.failure_count, c.total_bytes, db::Value(c.error), dump_json(settled.outcomes),
       dump_json(to_json(c.recipe)), settled.stamps_text, send_id}));
  // Comes after gather has read the rows and shares its transaction: if a statement fails before
  // the commit, neither the new list nor the deletion is kept.
  TRY(conn.execute("DELETE FROM ftp_send_outcomes WHERE send_id = ?1", {send_id}));
  return commit_own(tx);
}

// Settles a send from what is stored alone, with no outcomes from the caller. Files without a
// successful outcome count as failed: of 5 files with 3 delivered, 2 failed and the status is
// "partial"; with none delivered it is "failed". COALESCE keeps an error or finish time that the
// send already has. Since gather also reads the outcomes already on the send, settling it again
// finds the same successes.
Status settle_interrupted_send(db::Connection& conn, std::int64_t send_id, std::string_view error) {
  auto tx = TRY(own_transaction(conn));
  const Settled settled = TRY(gather(conn, send_id, {}, Order::Landed));
  TRY(conn.execute(
      "UPDATE ftp_sends SET status = ?1, success_count = ?2, failure_count = MAX(file_count - ?2, 0), total_bytes = "
      "?3, error = COALESCE(error, ?4), outcomes_json = ?5, source_stamps_json = ?6, finished_at = "
      "COALESCE(finished_at, CURRENT_TIMESTAMP) WHERE id = ?7",
      {std::string(settled.success_count > 0 ? "partial" : "failed"), settled.success_count, settled.total_bytes,
       std::string(error), dump_json(settled.outcomes), settled.stamps_text, send_id}));
  TRY(conn.execute("DELETE FROM ftp_send_outcomes WHERE send_id = ?1", {send_id}));
  return commit_own(tx);
}

// Opens no transaction of its own, so several outcomes can be appended inside one. record_outcome
// wraps a single one, so that the outcome and the removal of its rename are stored together or not
// at all.
Status append_outcome(db::Connection& conn, std::int64_t send_id, const LandedOutcome& landed) {
  TRY(conn.execute(
      "INSERT INTO ftp_send_outcomes (send_id, outcome_json, stamp_json) VALUES (?1, ?2, ?3)",
      {send_id, dump_json(to_json(landed.outcome)),
       db::Value(landed.stamp ? std::optional<std::string>(dump_json(to_json(*landed.stamp))) : std::nullopt)}));
  // The file's rename, if one was recorded, has its answer now.
  if (!landed.rename_unanswered) {
    TRY(conn.execute("DELETE FROM ftp_send_renames WHERE send_id = ?1 AND source_path = ?2",
                     {send_id, landed.outcome.source_path}));
  }
  return {};
}

Status record_outcome(db::Connection& conn, std::int64_t send_id, const FileOutcome& outcome,
                      const std::optional<SourceStamp>& stamp, bool rename_unanswered) {
  // Begins unconditionally, unlike close_send, so it must not be called while the connection is in
  // a transaction; append_outcome is the one to use there.
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  TRY(append_outcome(conn, send_id, LandedOutcome{outcome, stamp, rename_unanswered}));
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
  // An id that is already gone deletes nothing and is no error, so the result can be lower than
  // the number of ids.
  for (const std::int64_t id : ids) {
    dropped += TRY(conn.execute("DELETE FROM ftp_send_renames WHERE id = ?1", {id}));
  }
  return dropped;
}

// Renames of a running send are left out, since that send may still get its own answer. The order
// keeps the rows of one remote folder together, oldest first within it.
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
    // A negative stored size becomes 0 before the cast, which would otherwise turn -1 into the
    // largest unsigned value.
    p.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(r.int_at(6).value_or(0), 0));
    auto host = r.text_at(7);
    auto port = r.int_at(8);
    auto user = r.text_at(9);
    auto folder = r.text_at(10);
    // The scope is set only when all four columns are present; a row lacking one of them is
    // returned without a scope.
    if (host && port && user && folder) p.scope = RenameScope{*host, *port, *user, *folder};
    out.push_back(std::move(p));
  }
  return out;
}

// row is a snapshot from an earlier load, so its existence is checked again under the write lock.
// That keeps two look-ups from counting the same file twice. With delivered false, only the rename
// goes and the send stays as it was.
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
    // Counted as delivered by the send that renamed it (settled: the
    // renames asked about are those of sends no longer running); its
    // failure count loses the file.
    auto send = TRY(conn.query_row("SELECT outcomes_json FROM ftp_sends WHERE id = ?1", {row.send_id}));
    if (!send) return Error(fmt::format("send {} not found", row.send_id));
    Json outcomes = parse_json(send->text_at(0).value_or("[]")).value_or(Json::array());
    if (!outcomes.is_array()) outcomes = Json::array();
    outcomes.push_back(to_json(o));
    // SQL evaluates every right-hand side against the old row, so the CASE sees failure_count
    // before it is lowered. A 'partial' send with 1 failure becomes 'success' with 0; with 2
    // failures it stays 'partial' with 1.
    TRY(conn.execute(
        "UPDATE ftp_sends SET outcomes_json = ?1, success_count = success_count + 1, total_bytes = total_bytes + ?2, "
        "failure_count = MAX(failure_count - 1, 0), status = CASE WHEN status = 'failed' THEN 'partial' WHEN status = "
        "'partial' AND failure_count <= 1 THEN 'success' ELSE status END WHERE id = ?3",
        {dump_json(outcomes), static_cast<std::int64_t>(o.bytes), row.send_id}));
    // Removes any other rename recorded for this file in this send. A later call for one of those
    // finds its row gone and returns before counting the file again.
    TRY(conn.execute("DELETE FROM ftp_send_renames WHERE send_id = ?1 AND source_path = ?2",
                     {row.send_id, row.source_path}));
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

// Replaces the whole stored map instead of merging into it. Stamps kept in outcome rows are laid
// over it when gather runs.
Status set_send_stamps(db::Connection& conn, std::int64_t send_id, const std::map<std::string, SourceStamp>& stamps) {
  TRY(conn.execute("UPDATE ftp_sends SET source_stamps_json = ?1 WHERE id = ?2",
                   {dump_json(stamps_json(stamps)), send_id}));
  return {};
}

namespace {

// Strict, unlike the value_or defaults used for renames: a missing or wrongly typed value fails
// the record instead of passing as 0.
Result<std::int64_t> need_int(const db::Row& row, std::size_t i) {
  if (auto v = row.int_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

Result<std::string> need_text(const db::Row& row, std::size_t i) {
  if (auto v = row.text_at(i)) return *v;
  return Error(fmt::format("Invalid column type at index: {}", i));
}

// Only NULL means absent; a value of another type is still an error.
Result<std::optional<std::string>> maybe_text(const db::Row& row, std::size_t i) {
  if (row.is_null(i)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(need_text(row, i)));
}

}  // namespace

// Reads by position, so the columns of kSendColumns must keep this order, from the id at 0 to the
// copy error at 16. A column added in the middle shifts every index after it.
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

Status fill_running_send(db::Connection& conn, SendRecord& send) {
  // Other sends already have their outcomes in the list and the counts, so they are left as read.
  if (send.status != "running") return {};
  auto rows = TRY(conn.query("SELECT outcome_json FROM ftp_send_outcomes WHERE send_id = ?1 ORDER BY id", {send.id}));
  if (rows.empty()) return {};
  Json outcomes = parse_json(send.outcomes_json).value_or(Json::array());
  if (!outcomes.is_array()) outcomes = Json::array();
  for (const auto& r : rows) {
    auto o = parse_json(r.text_at(0).value_or(""));
    // Skips the same damaged rows as gather, so a running send does not show outcomes that
    // settling would leave out.
    if (!o || !o->is_object()) continue;
    if (ok_of(*o)) {
      ++send.success_count;
      send.total_bytes += bytes_of(*o);
    } else {
      ++send.failure_count;
    }
    outcomes.push_back(std::move(o).value());
  }
  // Changes only the record in memory. The table keeps its rows, so each load starts again from
  // the stored counts: with 0 stored, two good rows and one failed row show 2 and 1 every time.
  send.outcomes_json = dump_json(outcomes);
  return {};
}

Result<std::optional<SendRecord>> load_send(db::Connection& conn, std::int64_t send_id) {
  auto row = TRY(conn.query_row(fmt::format("SELECT {} FROM ftp_sends WHERE id = ?1", kSendColumns), {send_id}));
  // An unknown id gives an empty optional, not an error, so callers can tell a missing send from a
  // failed query.
  if (!row) return std::optional<SendRecord>{};
  SendRecord send = TRY(send_from_row(*row));
  TRY(fill_running_send(conn, send));
  return std::optional<SendRecord>(std::move(send));
}

}  // namespace tvl::features::delivery
