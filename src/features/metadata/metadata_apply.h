// The metadata apply commands: metadata_apply, metadata_apply_same,
// metadata_apply_per_file, metadata_apply_resolved (one run at a time, in
// batches of 100 that a stop ends at a boundary) and metadata_apply_cancel;
// the pairing rule that extends a write to a RAW+JPEG pair's other members;
// the search-index upkeep from the written values; and the apply tail thread
// that finishes the upkeep after the command has answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/dispatch.h"
#include "db/pool.h"
#include "exif/write_records.h"

namespace tvl::commands::metadata {

// Writes real index rows for written files the index does not hold yet, by
// reading them back; false when it could not (the apply then stores rows
// built from the written values). The photo index hands it in when its
// commands are registered; without it the apply builds the rows itself.
using IndexFilesFn = std::function<bool(db::DbPool& pool, const std::vector<std::string>& paths)>;
void set_index_files(IndexFilesFn fn);
// Reads files another writer (ExifTool run by a stamp) changed back into the
// photo index through that hook; false when there is none or it failed.
bool reindex_files(db::DbPool& pool, const std::vector<std::string>& paths);

inline constexpr std::size_t kApplyBatch = 100;
inline constexpr std::string_view kTarget = "commands::metadata";

struct PairSibling {
  std::size_t index = 0;  // the request file that claims it
  std::string path;
  bool operator==(const PairSibling&) const = default;
};
std::vector<PairSibling> find_pair_siblings(const std::vector<std::string>& paths);

// The same fields into every path (native writer first); every path ok
// without touching it when there are no fields.
std::vector<exif::WriteOutcome> write_field_batch(const std::string& exiftool, const std::vector<std::string>& paths,
                                                  const std::vector<exif::WriteField>& fields);

using ResolvedApplyResult = exif::ResolvedApplyResult;

// Writes one batch; an error fails the rest of the run.
using BatchWriter = std::function<Result<std::vector<exif::WriteOutcome>>(const std::vector<exif::PerFileApply>&)>;

struct ApplyRun {
  db::DbPool& pool;
  AppHandle& app;
  std::string exiftool;
  BatchWriter writer;
  const std::atomic<bool>& cancel;
};

// The resolved run. A writer failure ends it with that error, after the index
// upkeep and the tail have been started for the batches already written.
Result<ResolvedApplyResult> apply_resolved_job(const ApplyRun& run, const std::vector<exif::PerFileApply>& items,
                                               bool expand_pairs);

// The single-run guard of metadata_apply_resolved: false when a run holds it.
bool begin_resolved_run();
void end_resolved_run();

// Waits until every apply tail started so far has finished.
void wait_for_apply_tails();

}  // namespace tvl::commands::metadata

namespace tvl::commands {
void register_metadata_apply_commands(CommandTable& table);
}  // namespace tvl::commands
