/*
 * Carries the card-ingest commands from the page to the blocking pool: a handler copies its
 * arguments, looks up the shared state it needs, spawns a task and joins it before answering. The
 * main path checks the sources, finishes earlier moves, copies the chunk and queues the landed
 * files for indexing, whose ticket a later wait can name. Around it stand a check for what an
 * interrupted run left, cancelling, removal of emptied folders, the ledger lookup, the reservation
 * of sequence numbers and the free-space report. Cancelling and folder removal work directly on
 * the calling thread.
 */
#include "features/ingest/ingest_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/ingest/ingest_commands.commands.h"
#include "contract/features/ingest/records.h"
#include "contract/processing/transfer/records.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "exif/write_records.h"
#include "features/ingest/card_seq.h"
#include "features/ingest/index_copies.h"
#include "features/ingest/ledger_store.h"
#include "features/ingest/run_indexing.h"
#include "features/search/index_files.h"
#include "platform/checked_path.h"
#include "platform/chosen_folder.h"
#include "processing/transfer/companions.h"
#include "processing/transfer/ingest_run.h"
#include "processing/transfer/place_file.h"
#include "processing/transfer/volume_id.h"

namespace tvl::features::ingest {
namespace {

namespace transfer = processing::transfer;
using platform::PathUse;

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";

Result<transfer::TransferOutcome> files_ingest(Call& call, const contract::ingest_commands::FilesIngestArgs& args) {
  transfer::IngestRequest req;
  const auto paths = args.paths;
  req.target_names = args.target_names;
  req.dest = args.dest.str();
  const auto mode = args.mode;
  req.apply_xmp = args.apply_xmp;
  req.run_id = args.run_id;
  req.xmp_overwrite = args.xmp_overwrite;
  auto fields = args.stamp_fields;
  auto names = args.original_names;
  auto flags = args.protected_flags;
  auto ats = args.capture_ats;
  auto subsecs = args.capture_subsecs;
  req.resume = args.resume.value_or(false);
  // The run gets the path that the check returns, not the text the page sent. The first refused
  // source ends the command here, before a task exists and before anything is copied.
  for (const auto& p : paths) req.sources.push_back(TRY(platform::check_path(call, "paths", p, PathUse::Read)).str());
  // One of the three lists is enough to create a stamp plan; the absent ones go in as empty lists.
  // With none of them, the request keeps no plan at all.
  if (fields || names || flags) {
    req.stamp = transfer::StampPlan{fields.value_or(std::vector<tvl_core::WriteField>{}),
                                    names.value_or(std::vector<std::string>{}), flags.value_or(std::vector<bool>{})};
  }
  req.hints = {ats.value_or(std::vector<std::optional<std::int64_t>>{}),
               subsecs.value_or(std::vector<std::optional<std::int32_t>>{})};
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  AppHandle* app = &call.app();
  StateRegistry* registry = &call.state_registry();

  auto task = Runtime::global().spawn_blocking(
      "ingest", [req = std::move(req), mode, pool, app, registry]() mutable -> Result<transfer::TransferOutcome> {
        // "copy" or "move", as described.
        req.mode = mode == "move" ? transfer::CarryMode::Move : transfer::CarryMode::Copy;
        // A missing ExifTool does not stop the ingest: the photos are still copied, and the same
        // result is used again further down to build the index reader.
        auto exiftool = exif::exiftool::resolve_exiftool_path();
        if (exiftool) {
          req.exiftool = *exiftool;
        } else {
          logging::warn(kTarget, "ingest: exiftool missing (sidecars skipped): {}", exiftool.error().message());
        }
        // Moves an earlier run left half done are finished first, so the
        // card shows what is really left on it.
        auto finished = finish_pending_moves(*pool, req.sources);
        if (!finished) logging::warn(kTarget, "ingest: earlier moves not finished: {}", finished.error().full());
        transfer::IngestServices services{pool, app, [pool](const auto& rows) { return record(*pool, rows); },
                                          [pool](const auto& sources) { return settle_removals(*pool, sources); }};
        auto outcome = transfer::ingest_copy_run(req, services);
        if (!outcome) return Error(outcome.error().message());
        // Adds the moves completed before this run to the run's own count, so the answer covers
        // both. When finishing them failed, the count stays as the run reported it.
        if (finished) outcome->moves_finished += *finished;
        // Indexed behind the answer, so the next chunk's copy goes on; the
        // dialog's metadata writes behind these copies wait for the ticket
        // first (a read after them could lose theirs). The focus checks of
        // the landed files start from final_paths of this answer and from
        // the "ingest-landed" events.
        if (!outcome->final_paths.empty()) {
          // A missing ExifTool is queued as an error instead of being skipped, so that
          // index_copies reports the chunk as not indexed. The job holds its own reader because it
          // may run after this task has answered.
          Result<search::TagReader> reader = exiftool ? Result<search::TagReader>(search::exiftool_reader(*exiftool))
                                                      : Result<search::TagReader>(Error(exiftool.error().message()));
          outcome->index_ticket = RunIndexing::of(*registry).queue(
              registry->tasks(), req.run_id, outcome->final_paths,
              [pool, reader = std::move(reader)](const std::vector<std::string>& copies) {
                return index_copies(*pool, reader, copies);
              });
        }
        return outcome;
      });
  return TRY(task.join());
}

// The copy of `source` that an earlier run left at `target` or under one of
// its letter suffixes: the first name of that run of taken names whose file
// has the source's size.
std::optional<std::filesystem::path> earlier_copy(const std::filesystem::path& source,
                                                  const std::filesystem::path& target) {
  struct stat src {};
  // A link, a folder or a vanished source has no earlier copy. For files_ingest_check this also
  // means that a photo with a copy is known to be still on the card.
  if (::lstat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return std::nullopt;
  const std::string name = target.filename().string();
  for (int k = 0; k <= transfer::kMaxSuffix; ++k) {
    const auto candidate = target.parent_path() / transfer::suffixed_name(name, k);
    struct stat st {};
    // The walk ends at the first free name, so copies beyond a gap are not found. With a source of
    // 500 bytes, a target of 300 bytes and a first suffixed name of 500 bytes, the suffixed one is
    // returned; were the target itself free, the answer would be none.
    if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode) && st.st_size == src.st_size) return candidate;
  }
  return std::nullopt;
}

bool exists_with_size_of(const std::filesystem::path& path, const std::filesystem::path& like) {
  struct stat a {
  }, b{};
  // Only the sizes are compared, not the contents, and a link counts with its own size because
  // lstat does not follow it. A file missing on either side gives false.
  return ::lstat(path.c_str(), &a) == 0 && ::lstat(like.c_str(), &b) == 0 && a.st_size == b.st_size;
}

// Uses lstat, so a link whose target is gone still counts as existing and its name as taken.
bool exists_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// What an earlier, interrupted run left of each group: with the sources
// given, a position whose photo landed but whose companions did not all
// land (or, in a move, whose card files are still there) is unfinished
// rather than existing, so that the re-run takes it up again.
Result<IngestCheck> files_ingest_check(Call& call, const contract::ingest_commands::FilesIngestCheckArgs& args) {
  const auto dest = args.dest;
  const auto names = args.target_names;
  const auto sources = args.paths;
  const auto mode = args.mode.value_or("copy");
  const auto apply_xmp = args.apply_xmp.value_or(false);
  std::vector<std::string> checked;
  if (sources) {
    for (const auto& p : *sources) checked.push_back(TRY(platform::check_path(call, "paths", p, PathUse::Read)).str());
  }
  const bool move = mode == "move";
  // A move takes the sidecars along even when apply_xmp is off, so they have to be counted here as
  // well.
  const auto sidecars = apply_xmp || move ? transfer::SidecarFiles::Carried : transfer::SidecarFiles::Left;
  IngestCheck check{.existing = {}, .unfinished = {}, .companions_to_copy = 0, .card_files_to_remove = 0};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name that would reach outside the destination is not looked up.
    auto parts = transfer::target_components(names[i]);
    // Such a position appears in neither list of the answer.
    if (!parts) continue;
    std::filesystem::path target = dest.str();
    for (const auto& part : *parts) target /= part;
    struct stat st {};
    const bool taken = ::stat(target.c_str(), &st) == 0;
    // Without sources, or for names beyond the end of the source list, only the plain check for a
    // taken target remains.
    if (i < checked.size()) {
      const std::filesystem::path source = checked[i];
      if (const auto copy = earlier_copy(source, target)) {
        // In a move the count starts at 1 for the photo itself, which earlier_copy has just found
        // on the card. A photo with two companions, one landed at its full size and one missing,
        // gives missing = 1 and on_card = 2.
        std::uint64_t missing = 0, on_card = move ? 1 : 0;
        // The companions' targets are derived from the copy that was found, not from the requested
        // name, so a photo that landed under a suffix has its companions looked up beside that
        // suffixed name.
        for (const auto& c : transfer::companion_files(source, *copy, sidecars)) {
          if (!exists_nofollow(c.target)) {
            ++missing;
          } else if (move && exists_with_size_of(c.target, c.source)) {
            ++on_card;
          }
        }
        if (missing > 0 || on_card > 0) {
          check.companions_to_copy += missing;
          check.card_files_to_remove += on_card;
          // The position is recorded as unfinished and the loop goes on at once, which keeps the
          // two lists disjoint: an index is never both unfinished and existing.
          check.unfinished.push_back(i);
          continue;
        }
      }
    }
    if (taken) check.existing.push_back(i);
  }
  return check;
}

// The landed files of a chunk go into the metadata search index.
Result<std::uint64_t> ingest_index_paths(Call& call, const contract::ingest_commands::IngestIndexPathsArgs& args) {
  const auto paths = args.paths;
  // Answered before ExifTool is looked up, so an empty list succeeds even where ExifTool is
  // missing. With paths given, a missing ExifTool is an error here, unlike in files_ingest.
  if (paths.empty()) return std::uint64_t{0};
  const auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto task = Runtime::global().spawn_blocking(
      "index", [pool, exiftool, paths] { return search::index_paths(*pool, exiftool, paths); });
  return TRY(task.join());
}

// Answers one entry per path in the order given, with null where the identity found is not that of
// a device. One cache serves the whole list.
Result<std::vector<std::optional<std::string>>> ingest_volume_ids(
    Call&, const contract::ingest_commands::IngestVolumeIdsArgs& args) {
  const auto paths = args.paths;
  auto task = Runtime::global().spawn_blocking("volume id", [paths] {
    transfer::VolumeIdCache cache;
    std::vector<std::optional<std::string>> out;
    for (const auto& p : paths) {
      auto id = cache.identity(p);
      out.push_back(transfer::is_device_identity(id) ? std::optional<std::string>(id) : std::nullopt);
    }
    return out;
  });
  return TRY(task.join());
}

Result<std::vector<std::string>> ingest_index_wait(Call& call,
                                                   const contract::ingest_commands::IngestIndexWaitArgs& args) {
  std::optional<std::uint64_t> through;
  if (args.through) {
    // Checked before the cast, because -1 would turn into the largest unsigned ticket number
    // instead of being refused.
    if (*args.through < 0) return Error("through must not be negative");
    through = static_cast<std::uint64_t>(*args.through);
  }
  RunIndexing* indexing = &RunIndexing::of(call.state_registry());
  auto task = Runtime::global().spawn_blocking(
      "ingest index wait", [indexing, run_id = args.run_id, through] { return indexing->wait(run_id, through); });
  return TRY(task.join());
}

Status files_ingest_cancel(Call& call, const contract::ingest_commands::FilesIngestCancelArgs& args) {
  const auto run_id = args.run_id;
  const auto clear = args.clear.value_or(false);
  if (clear) {
    // Clearing drops both things kept under the run's id, its cancel mark and its indexing state,
    // so a caller that still wants the indexing result has to wait for it before clearing.
    transfer::clear_run_cancelled(run_id);
    RunIndexing::of(call.state_registry()).forget(run_id);
  } else {
    transfer::mark_run_cancelled(run_id);
  }
  return {};
}

// The components of a folder as written; none when one is "..".
std::optional<std::vector<std::string>> plain_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
    // The root, "." and the empty last part left by a trailing slash are dropped, so "/a/./b/" and
    // "/a/b" give the same components and can be compared one by one.
    if (part.empty() || part == "." || part == "/") continue;
    out.push_back(part.string());
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& p : parts) path += "/" + p;
  return path;
}

// Whether a folder below the destination's own components is a link, which
// could lead the removal outside the destination.
bool passes_a_link(std::size_t from, const std::vector<std::string>& parts) {
  // Starts one level below the destination, whose own components may be links. With /photos as
  // destination, /photos/2024/05 has /photos/2024 and then the full path tested.
  for (std::size_t k = from + 1; k <= parts.size(); ++k) {
    struct stat st {};
    const std::string path = joined({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(k)});
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

Result<std::vector<std::string>> ingest_prune_empty_dirs(
    Call&, const contract::ingest_commands::IngestPruneEmptyDirsArgs& args) {
  const std::string dest = args.dest.str();
  const auto dirs = args.dirs;
  const auto base = plain_components(dest).value_or(std::vector<std::string>{});
  std::vector<std::string> removed;
  for (const auto& dir : dirs) {
    auto parts = plain_components(dir);
    // Only absolute folders strictly below the destination pass. Comparing components rather than
    // text keeps /photos2 from counting as part of /photos, and the destination itself fails on
    // its length.
    if (!parts || dir.empty() || dir.front() != '/' || parts->size() <= base.size() ||
        !std::equal(base.begin(), base.end(), parts->begin())) {
      continue;
    }
    if (passes_a_link(base.size(), *parts)) continue;
    while (parts->size() > base.size()) {
      const std::string path = joined(*parts);
      // rmdir refuses a folder that still holds something, which ends the climb. For
      // /photos/2024/05 under /photos, the folder 05 goes first, then 2024 if that emptied it, and
      // the loop stops before /photos.
      if (::rmdir(path.c_str()) != 0) break;
      removed.push_back(path);
      parts->pop_back();
    }
  }
  return removed;
}

Result<std::vector<LedgerVerdict>> ingest_ledger_lookup(Call& call,
                                                        const contract::ingest_commands::IngestLedgerLookupArgs& args) {
  const auto& frames = args.frames;
  if (frames.empty()) return std::vector<LedgerVerdict>{};
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The frames are captured by reference, not copied, which holds only because the task is joined
  // below while the arguments are still alive. Returning before the join would leave the task with
  // a dangling reference.
  auto task = Runtime::global().spawn_blocking("ledger", [pool, &frames]() -> Result<std::vector<LedgerVerdict>> {
    auto verdicts = lookup(*pool, frames, system_probe());
    if (!verdicts) return Error(verdicts.error().message());
    return verdicts;
  });
  return TRY(task.join());
}

Result<std::int64_t> ingest_reserve_seq(Call& call, const contract::ingest_commands::IngestReserveSeqArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  CardSeqRequest request{args.mode, args.key, args.start, args.seen, args.count};
  auto task = Runtime::global().spawn_blocking("card numbers", [pool, request] {
    // With start 5, seen 5 and count 10, a stored 5 gives first number 5 and stores 15. If another
    // run has raised the stored number to 12, the answer is 12 and 22 is stored.
    return pool->write([&](db::Connection& c) { return reserve_card_seq(c, request); });
  });
  return TRY(task.join());
}

// Same file system: the devices of the nearest existing folders agree.
bool same_volume(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // The folders need not exist yet, since the nearest existing parent stands in for each. A failed
  // stat on either side answers false, that is, different volumes.
  return ::stat(transfer::nearest_existing_dir(a).c_str(), &sa) == 0 &&
         ::stat(transfer::nearest_existing_dir(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

Result<DiskFreeReport> ingest_disk_free(Call&, const contract::ingest_commands::IngestDiskFreeArgs& args) {
  const auto dest = args.dest.str();
  const auto source = args.source;
  std::optional<std::string> source_text;
  if (source) source_text = source->str();
  auto task = Runtime::global().spawn_blocking("disk-free", [dest, source_text] {
    const std::string boot_root = "/";
    const bool boot_is_dest = same_volume(dest, boot_root);
    const auto dest_free = transfer::free_bytes_near(dest);
    transfer::VolumeIdCache cache;
    const auto dest_root = cache.root(transfer::nearest_existing_dir(dest).string());
    // On a shared volume the one reading is used twice, so the two figures cannot differ through
    // writes that happen between two readings.
    const auto boot_free = boot_is_dest ? dest_free : transfer::free_bytes_near(boot_root);
    return DiskFreeReport{.dest_free = dest_free,
                          .dest_root = dest_root,
                          .boot_free = boot_free,
                          .boot_root = boot_root,
                          .boot_is_dest = boot_is_dest,
                          .same_volume_as_source = source_text ? same_volume(*source_text, dest) : false};
  });
  return TRY(task.join());
}

}  // namespace

void register_ingest_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_INGEST_COMMANDS); }

}  // namespace tvl::features::ingest
