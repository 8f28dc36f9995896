// One chunk of a card ingest: plans a free destination for every source,
// then copies (or moves) the files on a few copy workers while one landing
// thread carries ratings and focus rows, records the ledger (a row per
// file: the photo and each companion) and announces stamped copies. Every
// file lands through platform temporaries and no-replace renames
// (place_file.h): a file never replaces another and a crash never leaves a
// partial file under a final name. A photo's memo and sidecar land before
// the photo takes its name; a move records its group before it removes the
// card files, companions first. The run blocks its calling thread (a
// blocking-pool thread) until every thread it started has ended; it never
// throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "db/pool.h"
#include "processing/transfer/carry.h"
#include "processing/transfer/outcome.h"
#include "tvl_core/field.h"

namespace tvl::processing::transfer {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::transfer";

// The fields stamped into JPEG copies, with per-file values.
struct StampPlan {
  std::vector<tvl_core::WriteField> fields;
  std::vector<std::string> original_names;
  std::vector<bool> protected_flags;
};

// Per-file capture time hints, for the ledger only.
struct CaptureHints {
  std::vector<std::optional<std::int64_t>> capture_ats;
  std::vector<std::optional<std::int32_t>> capture_subsecs;
};

// One ledger row of a landed file: a photo or one of its companions, each
// under its own card name.
struct LedgerEntry {
  std::string frame_key;
  std::string dest_path;
  std::string run_id;
  std::optional<std::string> dest_volume_uuid;
  std::optional<std::string> card_vol_uuid;
  std::optional<std::int32_t> capture_subsec_ms;
  // A move's card file, to be removed once this row stands; kept with the
  // row so that a move cut short is finished later.
  std::optional<std::string> pending_source;
};

// "<lower-cased name>|<capture seconds or empty>|<size>".
std::string frame_key(std::string_view name, std::optional<std::int64_t> capture_at, std::uint64_t size);
// "<lower-cased name>|<capture seconds>|", the key of rows made from the index.
std::string short_frame_key(std::string_view name, std::int64_t capture_at);

// Records one batch of landed files atomically.
using LedgerRecorder = std::function<Status(const std::vector<LedgerEntry>&)>;
// Forgets the pending removals of these card files (removed, or kept for good).
using RemovalsSettled = std::function<Status(const std::vector<std::string>& sources)>;

struct IngestRequest {
  std::vector<std::string> sources;
  std::vector<std::string> target_names;
  std::string dest;
  CarryMode mode = CarryMode::Copy;
  std::optional<std::string> exiftool;
  bool apply_xmp = false;
  bool xmp_overwrite = false;
  std::string run_id;
  std::optional<StampPlan> stamp;
  CaptureHints hints;
  // Files that an earlier, interrupted run of this card left whole at the
  // destination (the same bytes under the target name or one of its letter
  // suffixes) count as landed: only what is missing of their groups is
  // copied, and a move removes what is still on the card.
  bool resume = false;
};

struct IngestServices {
  db::DbPool* pool = nullptr;  // ratings and focus carries; none without
  AppHandle* app = nullptr;    // events; none without
  LedgerRecorder record;       // none: no ledger rows
  RemovalsSettled settled;     // none: nothing is remembered of moves
};

Result<TransferOutcome> ingest_copy_run(const IngestRequest& request, const IngestServices& services);

// The folders and file name of a target name (separated by "/" or "\\",
// "." dropped); fails with "unsafe path in target name: …" for a root,
// a drive prefix or "..", and "empty target name: …" when nothing is left.
Result<std::vector<std::string>> target_components(const std::string& name);

// Creates `folder` with its parents; fails with a message for the user.
Status ensure_destination(const std::filesystem::path& folder);

// min(max(items, 1), clamp(processors, 2, 6)), 4 processors when unknown (0).
std::size_t copy_worker_count(std::size_t items, unsigned processors);

// The process-wide list of cancelled run ids.
void mark_run_cancelled(const std::string& run_id);
void clear_run_cancelled(const std::string& run_id);
bool ingest_cancelled(const std::string& run_id);

// Bytes free to this user on the volume of the nearest existing folder of
// `path`; none when that cannot be read.
std::optional<std::uint64_t> free_bytes_near(const std::filesystem::path& path);
// `path` itself when it exists, else its nearest existing ancestor.
std::filesystem::path nearest_existing_dir(const std::filesystem::path& path);

}  // namespace tvl::processing::transfer
