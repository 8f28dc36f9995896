// The delivery log (ftp_sends) and the JSON documents its rows carry: the
// per-file outcomes, the send recipe with its crop, adjustment and watermark
// records, and the stamps of the source files at send time. Writers produce
// compact JSON with members in a fixed order; readers take exactly one JSON
// value and refuse repeated and missing required members and wrong types.
// The outcome, stamp and recipe records are described in commands.json and
// read by the generated readers, which skip members they do not know: a
// later version may add some. Plain values and free functions; the statements
// run on a connection the caller holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/connection.h"
#include "processing/adjust/records.h"
#include "processing/render/render.h"

namespace tvl::features::delivery {

inline constexpr std::string_view kLogTarget = "tarnsvale_local_lib::commands::ftp";

// One per-file outcome as a send writes it.
struct FileOutcome {
  std::string source_path;
  std::optional<std::string> error;
  std::optional<std::string> local_path;
  std::optional<std::string> local_error;
  std::uint64_t bytes = 0;
  bool ok = false;
  // Where a delivered file went: its name and folder on the server.
  std::optional<std::string> remote_name;
  std::optional<std::string> remote_dir;
};

// The read view of one outcome.
struct OutcomeRow {
  std::string source_path;
  bool ok = false;
  std::uint64_t bytes = 0;
  std::optional<std::string> error;
  std::optional<std::string> remote_name;
  std::optional<std::string> remote_dir;
  bool operator==(const OutcomeRow&) const = default;
};

struct SourceStamp {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;
  std::optional<std::int64_t> taken;
  std::optional<std::uint32_t> subsec_ms;
  bool operator==(const SourceStamp&) const = default;
};

// The recipe's records, as commands.json describes them (the generated header
// checks every member). A file's crop and adjustments are the edit records
// themselves, stored in their answered layout.
// The watermark a send placed is the one the render takes.
using WatermarkPlacement = processing::render::WatermarkPlacement;

struct RecipeFile {
  std::optional<processing::adjust::CropRecord> crop;
  std::optional<processing::adjust::AdjustRecord> adjust;
  std::string remote_name;
  bool operator==(const RecipeFile&) const = default;
};

struct SendRecipe {
  std::uint32_t version = 0;
  std::int64_t max_long_edge = 0;
  bool dont_enlarge = false;
  std::int64_t jpeg_quality = 0;
  std::int64_t max_file_size_kb = 0;
  std::string sharpen;
  std::optional<WatermarkPlacement> watermark;
  bool embed_metadata = false;
  std::map<std::string, RecipeFile> files;
  // Not part of how the files were made: how many of this program's own
  // temporaries, left by earlier sends, the send removed from its folders.
  std::uint64_t stale_temporaries_removed = 0;

  // Version 0, or no files: the row was written before recipes existed.
  bool present() const { return version != 0 && !files.empty(); }
};

// The stamps' JSON object, in the written member order (the outcomes and the
// recipe are written by the generated to_json of their described records).
Json stamps_json(const std::map<std::string, SourceStamp>& stamps);

Result<std::vector<OutcomeRow>> parse_outcome_rows(std::string_view text);
Result<std::map<std::string, SourceStamp>> parse_source_stamps(std::string_view text);
Result<SendRecipe> parse_send_recipe(std::string_view text);
// The version a stored recipe names, read alone: for a recipe the reader
// refuses (a member whose type a newer program changed), whether a newer
// program wrote it.
std::optional<std::uint32_t> stored_recipe_version(std::string_view text);

// Size and modification time of a regular file (links followed); nothing
// for anything else. The capture time is left for the caller.
std::optional<SourceStamp> current_source_stamp(const std::filesystem::path& path);

// The first line of an error text, trimmed; nothing when it is blank.
std::optional<std::string> first_error_line(std::string_view text);

// One ftp_sends row as the readers load it.
struct SendRecord {
  std::int64_t id = 0;
  std::optional<std::int64_t> destination_id;
  std::string destination_name;
  std::string destination_host;
  std::int64_t file_count = 0, success_count = 0, failure_count = 0, total_bytes = 0;
  std::string status;
  std::optional<std::string> error;
  std::string file_paths_json, outcomes_json;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string recipe_json;
  std::optional<std::string> local_copy_dir, local_copy_error;
};

// What a closed send writes.
struct SendClose {
  std::string status;
  std::int64_t success_count = 0, failure_count = 0, total_bytes = 0;
  std::optional<std::string> error;
  std::vector<FileOutcome> outcomes;
  SendRecipe recipe;
};

// Opens a running send; answers its id.
Result<std::int64_t> insert_send(db::Connection& conn, std::optional<std::int64_t> destination_id,
                                 std::string_view destination_name, std::string_view destination_host,
                                 const std::vector<std::string>& file_paths);
// A running send's outcomes land one row each (ftp_send_outcomes) and the
// send's own outcomes, stamps and counts are written from those rows once,
// when it settles, so that a file costs the same in a send of thousands.
// Settles a send at its end: its outcomes are its rows in the order of its
// files, with those of `close` whose row never landed (a failed write); its
// stamps come from the rows; status, counts, error and recipe from `close`.
// One transaction (the caller's, when it holds one); the rows go.
Status close_send(db::Connection& conn, std::int64_t send_id, const SendClose& close);
// Settles a send that cannot go on (an earlier process stopped during it, or
// it failed before its end) from its rows alone, in the order they landed:
// what landed stays delivered, every other file failed, `error` unless it
// has one. Outcomes, stamps and counts are written in the same step, so the
// history and the delivery marks read the same files afterwards. One
// transaction (the caller's, when it holds one); the rows go.
Status settle_interrupted_send(db::Connection& conn, std::int64_t send_id, std::string_view error);

// One file's outcome as it landed.
struct LandedOutcome {
  FileOutcome outcome;
  std::optional<SourceStamp> stamp;
  // The server never said whether the file's rename was done: its recorded
  // rename stays, for the next send to ask about.
  bool rename_unanswered = false;
};
// Adds one file's outcome to a running send as it lands, in the caller's
// transaction: a row of its own, and its file's recorded rename goes in the
// same step, so that the file's delivery mark and its outcome are never
// apart, whenever the program stops. Costs the same however many landed.
Status append_outcome(db::Connection& conn, std::int64_t send_id, const LandedOutcome& landed);
// append_outcome in a transaction of its own.
Status record_outcome(db::Connection& conn, std::int64_t send_id, const FileOutcome& outcome,
                      const std::optional<SourceStamp>& stamp, bool rename_unanswered = false);
// The destination a rename was sent to, as the send saw it: a record is
// acted on only while its destination still is that one.
struct RenameScope {
  std::string host;
  std::int64_t port = 0;
  std::string user, folder;
  bool operator==(const RenameScope&) const = default;
};
// A rename about to be sent for a file of a running send; answers the
// record's id. record_outcome of the same file removes it, unless the
// outcome comes with `rename_unanswered`: the server never said whether the
// rename was done, and the next send asks it.
Result<std::int64_t> insert_pending_rename(db::Connection& conn, std::int64_t send_id, const RenameScope& scope,
                                           std::string_view source_path, std::string_view remote_dir,
                                           std::string_view temporary_name, std::string_view final_name,
                                           std::uint64_t bytes);
struct PendingRenameRow {
  std::int64_t id = 0, send_id = 0;
  std::string source_path, remote_dir, temporary_name, final_name;
  std::uint64_t bytes = 0;
  // Nothing for a record kept without one.
  std::optional<RenameScope> scope;
};
// The renames of sends to `destination_id` that are no longer running and
// never heard back, oldest first.
Result<std::vector<PendingRenameRow>> load_pending_renames(db::Connection& conn, std::int64_t destination_id);
// Removes records unasked (they may not be acted on); answers how many went.
Result<std::int64_t> drop_pending_renames(db::Connection& conn, const std::vector<std::int64_t>& ids);
// What the server said of one: delivered adds the file's outcome to its
// send; either way the record goes.
Status settle_pending_rename(db::Connection& conn, const PendingRenameRow& row, bool delivered);
Status set_send_local_copy(db::Connection& conn, std::int64_t send_id, const std::optional<std::string>& dir,
                           const std::optional<std::string>& error);
Status set_send_stamps(db::Connection& conn, std::int64_t send_id, const std::map<std::string, SourceStamp>& stamps);
// The columns every send reader selects, in SendRecord order.
inline constexpr std::string_view kSendColumns =
    "id, destination_id, destination_name, destination_host, file_count, success_count, failure_count, "
    "total_bytes, status, error, file_paths_json, outcomes_json, started_at, finished_at, recipe_json, "
    "local_copy_dir, local_copy_error";
Result<SendRecord> send_from_row(const db::Row& row);
// A running send read as a settled one is: its outcomes so far and their
// counts, from its rows. Nothing for any other send.
Status fill_running_send(db::Connection& conn, SendRecord& send);
Result<std::optional<SendRecord>> load_send(db::Connection& conn, std::int64_t send_id);

}  // namespace tvl::features::delivery
