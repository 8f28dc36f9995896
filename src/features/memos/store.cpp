/*
 * Moves a memo's cache row through its states and turns it into the answers and events sent out. A
 * run goes through needs_transcription, mark_pending and store_outcome; the last is a plain
 * UPDATE, so mark_pending must have made the row before. On the reading side load_transcript
 * fetches the row, finds the folder's roster, derives the hits and counts the open ones, and
 * answer_of or emit_transcribed converts the result. The hits themselves are not stored: the row
 * holds the keys the user dismissed or confirmed, which are matched against the hits derived anew.
 */
#include "features/memos/store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <unordered_map>

#include "base/os_error.h"
#include "features/rosters/roster_bindings.h"
#include "features/rosters/roster_store.h"
#include "features/rosters/roster_versions.h"

namespace tvl::features::memos {
namespace {

// Reads a stored list of hit keys leniently: null, unparsable text or a value that is not an array
// gives an empty list. One element that is not a string discards the whole list, so ["a", 1]
// yields nothing rather than "a". A damaged decision column therefore does not stop the row from
// being read.
std::vector<std::string> decision_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string decision_json(const std::vector<std::string>& keys) {
  Json a = Json::array();
  for (const auto& k : keys) a.push_back(k);
  return dump_json(a);
}

// JSON has no form for NaN or infinity, so such a value is answered as absent.
std::optional<double> finite_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

// row_from reads these columns by position, so the order here and its indexes 0 to 12 must change
// together.
const char* const kRowColumns =
    "memo_path, memo_mtime_ms, model_id, status, transcript, duration_ms, no_speech_prob, truncated, "
    "dismissed_json, confirmed_json, error, elapsed_ms, updated_at";

Result<MemoStamp> memo_file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(fmt::format("stat {}: {}", path, os_error_text(errno)));
  MemoStamp stamp;
  // Whole seconds and nanoseconds are joined into milliseconds: 1700000000 s and 123456789 ns give
  // 1700000000123. The nanosecond part is cut, not rounded, and times before 1970 become 0.
  // needs_transcription compares this number for equality, so another rounding would make cached
  // rows look outdated.
  const std::int64_t ms =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1000000;
  stamp.mtime_ms = ms > 0 ? ms : 0;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  return stamp;
}

Result<bool> needs_transcription(db::Connection& c, const std::string& path, std::int64_t mtime_ms) {
  const auto row = TRY(
      c.query_row("SELECT memo_mtime_ms, model_id, status FROM photo_memo_transcripts WHERE memo_path = ?1", {path}));
  if (!row) return true;
  const auto mtime = row->int_at(0);
  const auto model = row->text_at(1);
  const auto status = row->text_at(2);
  // The row counts as valid when the file time and the model are the same and the last run ended
  // with a usable answer. "no_speech" is such an answer, so a silent memo is not run again. A null
  // or mistyped column makes the row invalid and leads to a new run.
  const bool valid = mtime && *mtime == mtime_ms && model && *model == MEMO_MODEL_ID && status &&
                     *status != "pending" && *status != "failed";
  return !valid;
}

// Creates the row or resets the existing one for a new run. On conflict, transcript, duration,
// probability and the truncated flag are not in the SET list, which is how the earlier result
// survives until store_outcome. The unqualified memo_mtime_ms in the CASE terms is the value
// before the update, even though the same statement assigns it. The user's decisions thus survive
// a rerun on an unchanged file, such as after a model change, and are emptied when the file time
// differs.
Status mark_pending(db::Connection& c, const std::string& path, std::int64_t mtime_ms, std::uint64_t size) {
  TRY(c.execute(
      "INSERT INTO photo_memo_transcripts (memo_path, memo_mtime_ms, memo_size, model_id, status, transcript, "
      "duration_ms, no_speech_prob, truncated, error, elapsed_ms, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, 'pending', NULL, NULL, NULL, 0, NULL, NULL, CURRENT_TIMESTAMP) "
      "ON CONFLICT(memo_path) DO UPDATE SET "
      "dismissed_json = CASE WHEN memo_mtime_ms = excluded.memo_mtime_ms THEN dismissed_json ELSE '[]' END, "
      "confirmed_json = CASE WHEN memo_mtime_ms = excluded.memo_mtime_ms THEN confirmed_json ELSE '[]' END, "
      "memo_mtime_ms = excluded.memo_mtime_ms, memo_size = excluded.memo_size, model_id = excluded.model_id, "
      "status = 'pending', error = NULL, elapsed_ms = NULL, updated_at = CURRENT_TIMESTAMP",
      {path, mtime_ms, static_cast<std::int64_t>(size), MEMO_MODEL_ID}));
  return {};
}

Status store_outcome(const RunContext& run, const Outcome& o) {
  const auto now = std::chrono::steady_clock::now();
  // The elapsed time runs from the start held in the context, so it includes opening the sessions
  // and reading the memo.
  const std::int64_t elapsed =
      now < run.started ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - run.started).count();
  return run.pool->write([&](db::Connection& c) -> Status {
    // A failed run overwrites the status, error and elapsed time but keeps the earlier result
    // columns. The duration is the exception: if the memo was read before the failure, say 4200
    // ms, that value is stored, and a null leaves the old one. For other statuses the columns are
    // replaced even by null, so "no_speech" clears an older transcript.
    TRY(
        c.execute("UPDATE photo_memo_transcripts SET status = ?2, "
                  "transcript = CASE WHEN ?2 = 'failed' THEN transcript ELSE ?3 END, "
                  "duration_ms = CASE WHEN ?2 = 'failed' THEN COALESCE(?4, duration_ms) ELSE ?4 END, "
                  "no_speech_prob = CASE WHEN ?2 = 'failed' THEN no_speech_prob ELSE ?5 END, "
                  "truncated = CASE WHEN ?2 = 'failed' THEN truncated ELSE ?6 END, "
                  "error = ?7, elapsed_ms = ?8, updated_at = CURRENT_TIMESTAMP WHERE memo_path = ?1",
                  {run.memo_path, o.status, o.transcript, o.duration_ms, o.no_speech_prob, o.truncated ? 1 : 0, o.error,
                   elapsed}));
    return {};
  });
}

// Every "pending" row is changed, whoever set it, so a call during a live run would mark that run
// as failed until its own outcome is stored.
Result<std::int64_t> fail_interrupted_transcriptions(db::Connection& c) {
  return c.execute(
      "UPDATE photo_memo_transcripts SET status = 'failed', error = ?1, updated_at = CURRENT_TIMESTAMP "
      "WHERE status = 'pending'",
      {kInterruptedText});
}

// Maps one row selected with kRowColumns and stops at the first column of the wrong type, naming
// it in the error. Nullable columns are tested with is_null first, so that a null becomes an
// absent value while a mistyped one is still an error. The two decision columns are the lenient
// exception, read through decision_list.
Result<TranscriptRow> row_from(const db::Row& r) {
  const auto required_text = [&](std::size_t i, const char* name) -> Result<std::string> {
    auto v = r.text_at(i);
    if (!v) return Error(fmt::format("photo_memo_transcripts.{} is not text", name));
    return *v;
  };
  const auto optional_int = [&](std::size_t i, const char* name) -> Result<std::optional<std::int64_t>> {
    if (r.is_null(i)) return std::optional<std::int64_t>{};
    auto v = r.int_at(i);
    if (!v) return Error(fmt::format("photo_memo_transcripts.{} is not an integer", name));
    return std::optional<std::int64_t>(*v);
  };
  TranscriptRow row;
  row.memo_path = TRY(required_text(0, "memo_path"));
  const auto mtime = r.int_at(1);
  if (!mtime) return Error("photo_memo_transcripts.memo_mtime_ms is not an integer");
  row.memo_mtime_ms = *mtime;
  row.model_id = TRY(required_text(2, "model_id"));
  row.status = TRY(required_text(3, "status"));
  if (!r.is_null(4)) row.transcript = TRY(required_text(4, "transcript"));
  row.duration_ms = TRY(optional_int(5, "duration_ms"));
  if (!r.is_null(6)) {
    auto v = r.real_at(6);
    if (!v) return Error("photo_memo_transcripts.no_speech_prob is not a number");
    row.no_speech_prob = *v;
  }
  const auto truncated = r.int_at(7);
  if (!truncated) return Error("photo_memo_transcripts.truncated is not an integer");
  row.truncated = *truncated != 0;
  row.dismissed = decision_list(r.text_at(8));
  row.confirmed = decision_list(r.text_at(9));
  if (!r.is_null(10)) row.error = TRY(required_text(10, "error"));
  row.elapsed_ms = TRY(optional_int(11, "elapsed_ms"));
  row.updated_at = TRY(required_text(12, "updated_at"));
  return row;
}

Result<std::optional<TranscriptRow>> read_transcript_row(db::Connection& c, const std::string& path) {
  const auto r =
      TRY(c.query_row(fmt::format("SELECT {} FROM photo_memo_transcripts WHERE memo_path = ?1", kRowColumns), {path}));
  if (!r) return std::optional<TranscriptRow>{};
  return std::optional<TranscriptRow>(TRY(row_from(*r)));
}

// Replaces both lists as a whole, so the caller must pass the complete lists and not just the
// changed key. A path without a row changes nothing and is still a success.
Status write_decisions(db::Connection& c, const std::string& path, const std::vector<std::string>& dismissed,
                       const std::vector<std::string>& confirmed) {
  TRY(c.execute(
      "UPDATE photo_memo_transcripts SET dismissed_json = ?2, confirmed_json = ?3, updated_at = CURRENT_TIMESTAMP "
      "WHERE memo_path = ?1",
      {path, decision_json(dismissed), decision_json(confirmed)}));
  return {};
}

// Finds the roster bound to the folder and chooses between its live rows and those of a pinned
// version. Failures are not reported: without a usable binding the answer is empty, and when only
// the row query fails, the ids and home team are kept with no rows. Hits can then still be
// derived, just without roster candidates.
FolderRoster roster_for_folder(db::DbPool& pool, const std::string& folder) {
  FolderRoster out;
  auto binding = db::roster::effective_binding(pool, folder);
  if (!binding || !binding->roster_id) return out;
  out.roster_id = binding->roster_id;
  out.home_team = binding->home_team;
  bool use_version = false;
  if (binding->version_id) {
    auto roster = db::roster::get_roster(pool, *binding->roster_id);
    // A roster that cannot be read or has no current version counts as not current, so the pinned
    // version's own rows are used.
    const bool pinned_is_current =
        roster && *roster && (*roster)->current_version_id && *(*roster)->current_version_id == *binding->version_id;
    use_version = !pinned_is_current;
  }
  auto rows = use_version ? db::roster::list_for_version(pool, *binding->version_id)
                          : db::roster::list_for_roster(pool, *binding->roster_id);
  if (rows) out.rows = std::move(rows).value();
  // The version id is set just when the version's rows were asked for. With a pin to version 7
  // while 7 is also current, the live rows are listed and this stays empty.
  if (use_version) out.roster_version_id = binding->version_id;
  return out;
}

// Derives the hits from the transcript and the given roster, so a changed roster changes the hits
// without a new transcription. Rows in another state than "done" give none, even if they still
// carry an older transcript.
std::vector<MemoHit> hits_for_row(const TranscriptRow& row, const FolderRoster& roster) {
  if (row.status != "done" || !row.transcript) return {};
  std::vector<speech::mentions::HitCandidate> candidates;
  candidates.reserve(roster.rows.size());
  for (const auto& r : roster.rows) {
    candidates.push_back({r.values.shortcode, r.values.full_name, r.roster_id, r.values.jersey, r.values.first_name,
                          r.values.last_name, r.values.team, r.values.is_common_code});
  }
  std::vector<MemoHit> hits;
  for (auto& h : speech::mentions::extract_hits(*row.transcript, candidates, roster.home_team)) {
    const auto in = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), h.hit_key) != list.end();
    };
    // The state must be worked out before h is moved into the result, because the lookup reads its
    // key. A key in both lists counts as dismissed.
    std::string state = in(row.dismissed) ? "dismissed" : in(row.confirmed) ? "confirmed" : "pending";
    hits.push_back({std::move(h), std::move(state)});
  }
  return hits;
}

std::size_t pending_count(const std::vector<MemoHit>& hits) {
  std::size_t n = 0;
  for (const auto& h : hits) {
    // Team hits are left out of the count, so a memo whose single open hit is a team reports 0
    // pending.
    if (h.state == "pending" && h.hit.kind != speech::mentions::HitKind::Team) ++n;
  }
  return n;
}

std::string parent_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // A file directly under the root keeps "/" as its folder, where cutting at the slash would leave
  // an empty text. "/m/a.wav" gives "/m".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::optional<MemoTranscript>> load_transcript(db::DbPool& pool, const std::string& path) {
  // The row is read in its own hold of the writer lock, which ends before roster_for_folder goes
  // to the pool again.
  auto row = TRY(pool.write([&](db::Connection& c) { return read_transcript_row(c, path); }));
  if (!row) return std::optional<MemoTranscript>{};
  const FolderRoster roster = roster_for_folder(pool, parent_folder(path));
  MemoTranscript memo;
  memo.hits = hits_for_row(*row, roster);
  memo.pending_hits = pending_count(memo.hits);
  memo.roster_id = roster.roster_id;
  memo.roster_version_id = roster.roster_version_id;
  // The row is moved last, since hits_for_row still reads its transcript and decisions above.
  memo.row = std::move(*row);
  return std::optional<MemoTranscript>(std::move(memo));
}

// Reads the memo back from the cache, so the event carries the stored status and the current hit
// count. A missing row or a failed read sends no event and reports nothing.
void emit_transcribed(AppHandle& app, db::DbPool& pool, const std::string& path) {
  auto memo = load_transcript(pool, path);
  if (!memo || !*memo) return;
  const MemoTranscribed payload{
      .memo_path = path,
      .status = (*memo)->row.status,
      .pending_hits = static_cast<std::int64_t>((*memo)->pending_hits),
  };
  app.emit(contract::events::kMemoTranscribed, to_json(payload));
}

MemoHitAnswer answer_of(const MemoHit& h) {
  return MemoHitAnswer{
      .hit_key = h.hit.hit_key,
      .kind = std::string(speech::mentions::hit_kind_text(h.hit.kind)),
      .text = h.hit.text,
      .span = {static_cast<std::int64_t>(h.hit.start), static_cast<std::int64_t>(h.hit.end)},
      .roster_id = h.hit.roster_id,
      .roster_code = h.hit.roster_code,
      .jersey = h.hit.jersey,
      .full_name = h.hit.full_name,
      .team = h.hit.team,
      .confidence = std::isfinite(h.hit.confidence) ? std::optional<double>(h.hit.confidence) : std::nullopt,
      .state = h.state,
  };
}

MemoTranscriptAnswer answer_of(const MemoTranscript& m) {
  MemoTranscriptAnswer a{
      .memo_path = m.row.memo_path,
      .status = m.row.status,
      .transcript = m.row.transcript,
      .duration_ms = m.row.duration_ms,
      .truncated = m.row.truncated,
      .no_speech_prob = finite_or_null(m.row.no_speech_prob),
      .error = m.row.error,
      .model_id = m.row.model_id,
      .roster_id = m.roster_id,
      .roster_version_id = m.roster_version_id,
      .hits = {},
      .pending_hits = static_cast<std::int64_t>(m.pending_hits),
  };
  for (const auto& h : m.hits) a.hits.push_back(answer_of(h));
  return a;
}

}  // namespace tvl::features::memos
