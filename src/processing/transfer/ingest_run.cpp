/*
 * Runs one card import, as a copy or a move. ingest_copy_run() first plans a target name for each
 * source on the calling thread, then lets a pool of workers run copy_one() on the planned items
 * while a landing thread takes finished ones from a channel and writes their rating, focus and
 * ledger rows. Workers report through one slot per item, and the outcome is put together from the
 * slots once all threads have ended. A full disk or a cancelled run id stops further items from
 * being started, but doesn't interrupt one in progress.
 */
#include "processing/transfer/ingest_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <unordered_set>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/processing/transfer/records.h"
#include "exif/exiftool.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "platform/free_space.h"
#include "platform/read_file.h"
#include "processing/transfer/companions.h"
#include "processing/transfer/finish_move.h"
#include "processing/transfer/place_file.h"
#include "processing/transfer/volume_id.h"
#include "tvl_core/stamp.h"

namespace tvl::processing::transfer {
namespace {

constexpr std::size_t kMaxExamples = 3;

// Shared by the whole process and keyed by run id, so a cancel can come from another thread
// without access to the run itself.
Guarded<std::vector<std::string>>& cancelled_runs() {
  static Guarded<std::vector<std::string>> runs;
  return runs;
}

struct Item {
  // Position in the request's sources. It differs from the position in RunState::items as soon as
  // planning drops a file, so the request's parallel lists must be read with this one.
  std::size_t index = 0;
  std::string source;
  std::filesystem::path folder;  // the final target's folder
  std::string name;              // the requested last component
  int suffix = 0;                // the planned letter suffix
  std::optional<std::vector<tvl_core::WriteField>> stamp;
  std::uint64_t size = 0;
  // The whole copy an earlier run of this card left, taken as this file's.
  std::optional<std::filesystem::path> landed;
};

// One worker's report on one item. While `set` is false no report has arrived, which the final
// pass turns into a failure. `not_attempted` outranks `error`: a file that met a full disk carries
// both and is counted as not attempted.
struct Slot {
  bool set = false;
  std::optional<std::string> error;
  bool stamped = false;
  bool not_attempted = false;
  std::string final_path;
  int suffix = 0;
};

Slot not_attempted_slot(std::optional<std::string> error = std::nullopt) {
  Slot s;
  s.error = std::move(error);
  s.not_attempted = true;
  return s;
}

Slot failed_slot(std::string error) {
  Slot s;
  s.error = std::move(error);
  return s;
}

Slot landed_slot(bool stamped, std::string final_path, int suffix) {
  Slot s;
  s.stamped = stamped;
  s.final_path = std::move(final_path);
  // The suffix really used, which can be higher than the planned one if the name was taken after
  // planning.
  s.suffix = suffix;
  return s;
}

// What a worker hands to the landing thread. A copy leaves both flags false, so that the landing
// thread does the rows; a move whose ledger rows were written has both set, and nothing is done
// twice.
struct Landed {
  std::size_t item = 0;
  bool stamped = false;
  std::vector<CompanionFile> companions;  // landed beside the photo
  bool recorded = false;                  // the ledger rows are written already
  bool carried = false;                   // the rating and focus rows were taken along already
};

// Many senders, one receiver, no bound: a worker never waits for the
// landing thread.
class LandingChannel {
 public:
  void send(Landed m) {
    // The queue is changed under the lock and the waiter notified afterwards; one notify is enough
    // because there is a single receiver.
    state_.with_locked([&](Queue& q) { q.waiting.push_back(std::move(m)); });
    ready_.notify_one();
  }
  void close() {
    state_.with_locked([](Queue& q) { q.closed = true; });
    ready_.notify_one();
  }
  // Everything waiting, after waiting for at least one; empty once closed and drained.
  std::vector<Landed> take_batch() {
    return state_.wait_then(
        ready_, [](const Queue& q) { return !q.waiting.empty() || q.closed; },
        [](Queue& q) {
          std::vector<Landed> out(std::make_move_iterator(q.waiting.begin()), std::make_move_iterator(q.waiting.end()));
          // The elements were moved from, so they have to be cleared before the lock is released,
          // or the next batch would hand out their empty shells.
          q.waiting.clear();
          return out;
        });
  }

 private:
  struct Queue {
    std::deque<Landed> waiting;
    bool closed = false;
  };
  Guarded<Queue> state_;
  std::condition_variable ready_;
};

struct RefusalTally {
  std::map<std::string, std::uint64_t> counts;
  std::vector<std::pair<std::string, std::string>> examples;
};

struct RunState {
  // Only references are kept, so the request and the services must outlive the run state.
  RunState(const IngestRequest& r, const IngestServices& s) : request(r), services(s) {}
  const IngestRequest& request;
  const IngestServices& services;
  std::vector<Item> items;
  std::atomic<std::uint64_t> done{0};
  // Set only by note_disk_full(), so after the run it also tells a full disk from a cancelled run.
  std::atomic<bool> stop{false};
  // What the copy workers and the landing thread share.
  struct Shared {
    std::optional<std::string> first_source;
    std::vector<Slot> slots;
    RefusalTally tally;
  };
  Guarded<Shared> shared;
  LandingChannel channel;
  // Shared by the landing thread and the movers.
  Guarded<VolumeIdCache> volumes;
  std::atomic<std::uint64_t> companions_landed{0};
  std::atomic<std::uint64_t> moves_finished{0};
  std::atomic<std::uint64_t> carry_failed{0};
};

void emit_progress(const RunState& run, std::uint64_t done) {
  if (!run.services.app) return;
  run.services.app->emit(
      contract::events::kIngestProgress,
      to_json(IngestProgress{
          .run_id = run.request.run_id, .done = done, .total = run.request.sources.size(), .phase = "copy"}));
}

// The slot is stored before the counter goes up. Each call adds exactly one, so the progress
// numbers don't repeat, though events from several workers may be emitted out of order.
void finish_item(RunState& run, std::size_t i, Slot slot) {
  slot.set = true;
  run.shared.with_locked([&](RunState::Shared& s) { s.slots[i] = std::move(slot); });
  emit_progress(run, run.done.fetch_add(1) + 1);
}

// Creates each folder under `dest` without following a link that a card or
// anyone else left there, so a name can never lead outside `dest`.
Result<std::filesystem::path, OsFailure> make_subfolders(const std::filesystem::path& dest,
                                                         const std::vector<std::string>& parts) {
  std::filesystem::path folder = dest;
  // The last part is the file name and gets no folder: for a/b/c.jpg this creates a and a/b.
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    folder /= parts[k];
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return OsFailure{errno, os_error_text(errno)};
    struct stat st {};
    // An EEXIST from mkdir doesn't say what exists. The lstat tells a real folder from a link or a
    // file, and both of those are refused with ENOTDIR.
    if (::lstat(folder.c_str(), &st) != 0) return OsFailure{errno, os_error_text(errno)};
    if (!S_ISDIR(st.st_mode)) return OsFailure{ENOTDIR, os_error_text(ENOTDIR)};
  }
  return folder;
}

bool exists_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  // A dangling link counts as existing, since its name is occupied all the same.
  return ::lstat(path.c_str(), &st) == 0;
}

bool taken(const std::unordered_set<std::string>& claimed, const std::filesystem::path& path) {
  // Names planned for this run aren't on disk yet, so they are looked up in `claimed`. Both sides
  // are lower-cased, so IMG_1.JPG and img_1.jpg count as one name, as they would on a file system
  // that ignores case.
  return exists_nofollow(path) || claimed.contains(unicode::to_lower(path.string()));
}

// The fields to write into a JPEG while it is copied, or none when a plain copy will do. Moves are
// never stamped: finish_move_group() removes a card file only if its copy has the same bytes, and
// a stamp would change them.
std::optional<std::vector<tvl_core::WriteField>> stamp_list(const IngestRequest& req, std::size_t i) {
  if (!req.stamp || req.mode != CarryMode::Copy) return std::nullopt;
  const std::string& source = req.sources[i];
  if (!imaging::is_jpeg(source)) return std::nullopt;
  // With apply_xmp set, a photo that has a sidecar isn't stamped here; merge_sidecar() is the step
  // that can write to such a copy.
  if (req.apply_xmp && find_xmp_sidecar(source)) return std::nullopt;
  std::vector<tvl_core::WriteField> fields = req.stamp->fields;
  if (i < req.stamp->original_names.size() && !req.stamp->original_names[i].empty()) {
    fields.push_back({"XMP-xmpMM:PreservedFileName", req.stamp->original_names[i], false});
  }
  const auto card_folder = std::filesystem::path(source).parent_path().filename().string();
  // The card folder only joins other fields and never causes a stamp by itself. The protected flag
  // below is added later and does: a protected photo with no other field gets the Tagged field
  // alone, without a card folder.
  if (!fields.empty() && !card_folder.empty() && text::is_valid_utf8(card_folder)) {
    fields.push_back({"XMP-Tarnsvale:CardFolder", card_folder, false});
  }
  if (i < req.stamp->protected_flags.size() && req.stamp->protected_flags[i]) {
    fields.push_back({"XMP-photomech:Tagged", "True", false});
  }
  if (fields.empty()) return std::nullopt;
  return fields;
}

void note_disk_full(RunState& run, const std::string& source, const std::string& error, const std::string& where,
                    bool creating) {
  // Several workers can meet the full disk at about the same time; the exchange lets just the
  // first one record its file and log.
  if (run.stop.exchange(true)) return;
  run.shared.with_locked([&](RunState::Shared& s) { s.first_source = source; });
  if (creating) {
    logging::error(kTarget, "ingest: destination is full ({}) creating {} — stopping this run", error, where);
  } else {
    logging::error(kTarget, "ingest: destination is full ({}) at {} — stopping this run", error, where);
  }
}

void clear_write_protection(const std::filesystem::path& path) {
  struct stat st {};
  // Nothing to do when the owner may write already. The check looks at the mode bits only, so it
  // doesn't depend on who runs the process.
  if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR)) return;
  // Only the owner's write bit is added; mode 0444 becomes 0644.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    logging::info(kTarget, "ingest: cleared write protection on {}", path.string());
  } else {
    logging::warn(kTarget,
                  "ingest: could not clear write protection on {}: {} — metadata writes to this file will fail",
                  path.string(), os_error_text(errno));
  }
}

std::string companion_error(const OsFailure& f) {
  return f.code == EEXIST ? "a different file of that name is already at the destination; left on the card" : f.message;
}

// A companion file (sidecar, memo) beside its photo's copy: never over a
// file of that name, which may be another frame's. The same bytes already
// there are this companion's copy from an earlier run (or from the other
// half of a RAW+JPEG pair), so it counts as landed. Answers whether the
// file was placed now.
Result<bool, OsFailure> carry_companion(CarryMode mode, const CompanionFile& c) {
  // Refuse instead of NextSuffix, because a companion is found by its photo's stem and another
  // name would break that link.
  Placement where{c.target.parent_path(), c.target.filename().string(), 0, OnTaken::Refuse};
  auto placed = mode == CarryMode::Copy ? copy_new_file(std::move(where), c.source)
                                        : link_or_copy_new_file(std::move(where), c.source);
  if (placed) return true;
  // Compared only after the name proved taken. Identical bytes answer false, which still means
  // landed but keeps the file out of the set that drop_companions() may delete.
  if (placed.error().code == EEXIST && same_content(c.source, c.target)) return false;
  return placed.error();
}

struct CarriedCompanions {
  std::vector<CompanionFile> landed;
  std::vector<std::filesystem::path> placed_now;  // the copies this call made
};

// The companions that landed as files beside `dest`; failures are logged
// and leave the companion on the card.
CarriedCompanions carry_companions(const RunState& run, const Item& item, const std::filesystem::path& dest) {
  const auto& req = run.request;
  // A move takes the sidecar along in any case, as the card is being emptied; a copy takes it only
  // when the request applies XMP.
  const auto sidecars = req.apply_xmp || req.mode == CarryMode::Move ? SidecarFiles::Carried : SidecarFiles::Left;
  CarriedCompanions out;
  for (auto& c : companion_files(item.source, dest, sidecars)) {
    const bool memo = text::ascii_lower(c.source.extension().string()) != ".xmp";
    auto carried = carry_companion(req.mode, c);
    if (carried) {
      if (memo) logging::info(kTarget, "ingest: carried voice memo {} -> {}", c.source.string(), c.target.string());
      // Must come before the next line, which moves the target path out of `c`.
      if (*carried) out.placed_now.push_back(c.target);
      out.landed.push_back(std::move(c));
    } else if (memo) {
      logging::warn(kTarget, "ingest: voice memo {} did not copy: {}", c.source.string(),
                    companion_error(carried.error()));
    } else {
      logging::warn(kTarget, "ingest xmp sidecar handling failed for {}: {}", item.source,
                    companion_error(carried.error()));
    }
  }
  return out;
}

// Companion copies this call made for a photo that did not land under that
// name: they are ours and hold the card's bytes, so they go.
void drop_companions(const CarriedCompanions& carried) {
  // Only files this call created are listed, so a copy from an earlier run or from the other half
  // of a pair is left alone. An unlink that fails is ignored.
  for (const auto& path : carried.placed_now) ::unlink(path.c_str());
}

// A raster copy takes its sidecar's tags through ExifTool, at the user's
// choice; without them the sidecar stays on the card. Answers the sidecar
// when its tags were merged.
std::optional<std::filesystem::path> merge_sidecar(const RunState& run, const Item& item,
                                                   const std::filesystem::path& dest) {
  const auto& req = run.request;
  if (!req.apply_xmp || !req.exiftool) return std::nullopt;
  // RAW copies got their sidecar as a file from carry_companions(), so only raster copies go on.
  if (imaging::file_kind(dest.string()) != imaging::FileKind::Raster) return std::nullopt;
  const auto sidecar = find_xmp_sidecar(item.source);
  if (!sidecar) return std::nullopt;
  // Beside a RAW file of the same stem the sidecar describes that file, so its tags don't go into
  // the JPEG.
  if (imaging::file_kind(item.source) != imaging::FileKind::Raw && has_raw_twin(item.source)) return std::nullopt;
  auto copied = exif::exiftool::copy_tags_from_file(
      *req.exiftool, *sidecar, dest,
      req.xmp_overwrite ? exif::exiftool::StripFirst::Yes : exif::exiftool::StripFirst::No, {});
  if (!copied) {
    // A failed merge doesn't fail the photo. The answer is then none, which also keeps copy_one()
    // from deleting the sidecar after a move.
    logging::warn(kTarget, "ingest xmp sidecar handling failed for {}: {}", item.source, copied.error().full());
    return std::nullopt;
  }
  return sidecar;
}

LedgerEntry ledger_row(RunState& run, const Item& item, const std::filesystem::path& source,
                       const std::filesystem::path& dest, std::uint64_t size) {
  const auto& req = run.request;
  // The hint lists may be shorter than the sources; an index past the end counts as no hint.
  const auto at = item.index < req.hints.capture_ats.size() ? req.hints.capture_ats[item.index] : std::nullopt;
  const auto sub = item.index < req.hints.capture_subsecs.size() ? req.hints.capture_subsecs[item.index] : std::nullopt;
  // The key is made from the source's name, not the copy's, so renaming on import doesn't change
  // it. A companion's row uses its own name and size with the photo's capture time.
  LedgerEntry row{frame_key(source.filename().string(), at, size),
                  text::to_utf8_lossy(dest.string()),
                  req.run_id,
                  std::nullopt,
                  std::nullopt,
                  sub,
                  std::nullopt};
  // The cache has a single lock because movers call this from their own threads while the landing
  // thread does the same.
  run.volumes.with_locked([&](VolumeIdCache& volumes) {
    row.dest_volume_uuid = volumes.identity(row.dest_path);
    row.card_vol_uuid = volumes.identity(source.string());
  });
  return row;
}

std::uint64_t size_of(const std::filesystem::path& path) {
  struct stat st {};
  // An entry that can't be read counts as 0 bytes.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The photo's row and its companions' rows, for one group.
std::vector<LedgerEntry> group_rows(RunState& run, const Item& item, const std::filesystem::path& dest,
                                    const std::vector<CompanionFile>& companions) {
  std::vector<LedgerEntry> rows{ledger_row(run, item, item.source, dest, item.size)};
  for (const auto& c : companions) rows.push_back(ledger_row(run, item, c.source, c.target, size_of(c.source)));
  return rows;
}

// Whether the rows stand; without a ledger there is nothing to wait for.
bool record_rows(const RunState& run, const std::vector<LedgerEntry>& rows) {
  if (!run.services.record || rows.empty()) return true;
  // A nonzero answer is used as an errno value and takes the same path as a failed write, without
  // calling the ledger.
  if (int e = injected_fault("ledger", rows.front().dest_path)) {
    logging::warn(kTarget, "ingest: ledger write failed ({} row(s)): {}", rows.size(), os_error_text(e));
    return false;
  }
  auto recorded = run.services.record(rows);
  if (!recorded) {
    logging::warn(kTarget, "ingest: ledger write failed ({} row(s)): {}", rows.size(), recorded.error().full());
    return false;
  }
  return true;
}

// The source's rating and focus rows to its copy; a failure is counted and
// logged, and answers false so that a move can keep the card file the rows
// are still keyed to.
bool carry_records(RunState& run, const std::string& source, const std::string& dest) {
  if (!run.services.pool) return true;
  auto carried = carry_photo_rows(*run.services.pool, run.request.mode, source, dest);
  if (carried) return true;
  // A failure shows up in the outcome as a count only; the photo itself still counts as landed.
  run.carry_failed.fetch_add(1);
  logging::warn(kTarget, "ingest: the rating or focus of {} did not follow it to {}: {}", source, dest,
                carried.error().full());
  return false;
}

// The second half of a move: the card file goes only while its recorded
// copy holds the same bytes.
SourceRemoval remove_source(const std::filesystem::path& source, const std::filesystem::path& copy) {
  const auto removal = remove_moved_source(source, copy);
  if (removal == SourceRemoval::Differs) {
    logging::warn(kTarget, "ingest: {} differs from its copy {} — left on the card", source.string(), copy.string());
  } else if (removal == SourceRemoval::Failed) {
    logging::warn(kTarget, "ingest: {} could not be removed after its copy landed", source.string());
  }
  return removal;
}

// A move's group, once every file of it stands at the destination: the
// rows with their pending removals, then the card files, the companions
// before the photo, so that a cut leaves the photo on the card while
// anything of its group is still there and the next run of the card sees
// the group. Answers whether the rows were written.
bool finish_move_group(RunState& run, const Item& item, const std::filesystem::path& dest,
                       const std::vector<CompanionFile>& companions) {
  auto rows = group_rows(run, item, dest, companions);
  // The pending sources go into the ledger before anything is removed, so a run cut between the
  // two steps leaves a record of what was still to be deleted.
  rows[0].pending_source = item.source;
  for (std::size_t k = 0; k < companions.size(); ++k) rows[k + 1].pending_source = companions[k].source.string();
  if (!record_rows(run, rows)) {
    logging::warn(kTarget, "ingest: {} copied to {}, source kept until its ledger row is written", item.source,
                  dest.string());
    // Nothing has been removed yet. The landing thread will try plain rows for this group, without
    // pending sources, because `recorded` stays false.
    return false;
  }
  std::vector<std::string> settled;
  std::uint64_t removed = 0;
  // The rows go with the photo before its card file does; where they could
  // not, the card file stays with them, and so does the rest of its group.
  bool photo_may_go = carry_records(run, item.source, dest.string());
  if (!photo_may_go) {
    logging::warn(kTarget, "ingest: {} copied to {}, left on the card with its rating and focus", item.source,
                  dest.string());
    // The files stay on the card by decision, so their pending marks are cleared along with the
    // settled ones.
    settled.push_back(item.source);
    for (const auto& c : companions) settled.push_back(c.source.string());
  }
  auto settle = [&](const std::filesystem::path& source, const std::filesystem::path& copy) {
    const auto removal = remove_source(source, copy);
    // Only a failed removal stays pending. A source that is gone or differs from its copy counts
    // as settled, since there is nothing left to carry out for it.
    if (removal == SourceRemoval::Failed) return false;
    if (removal == SourceRemoval::Removed) ++removed;
    settled.push_back(source.string());
    return true;
  };
  if (photo_may_go) {
    // settle() stands on the left of && so that each companion is tried even after one has failed.
    // With two companions of which the first fails, the second is still removed, but the photo
    // stays.
    for (const auto& c : companions) photo_may_go = settle(c.source, c.target) && photo_may_go;
    if (photo_may_go) settle(item.source, dest);
  }
  // Counts the files removed for a copy that an earlier run had left, companions included;
  // removals for photos placed in this run aren't counted here.
  if (item.landed) run.moves_finished.fetch_add(removed);
  if (run.services.settled && !settled.empty()) {
    if (auto done = run.services.settled(settled); !done) {
      logging::warn(kTarget, "ingest: pending removals not cleared: {}", done.error().full());
    }
  }
  return true;
}

// Puts one file at its target; answers where it landed and whether it was stamped.
Result<std::pair<Placed, bool>, OsFailure> put_file(RunState& run, const Item& item) {
  // The whole copy is there already, so nothing is written and the item goes straight on to its
  // rows and, in a move, to its removal.
  if (item.landed) return std::pair{Placed{*item.landed, item.suffix}, false};
  Placement where{item.folder, item.name, item.suffix, OnTaken::NextSuffix};
  // The move's first half only: the source stays until finish_move_group().
  if (run.request.mode == CarryMode::Move)
    return std::pair{TRY(link_or_copy_new_file(std::move(where), item.source)), false};
  if (!item.stamp) return std::pair{TRY(copy_new_file(std::move(where), item.source)), false};
  errno = 0;
  auto bytes = platform::read_whole_file(item.source);
  if (!bytes) return OsFailure{bytes.error().err, bytes.error().text()};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  tvl_core::ByteView view(data, bytes->size());
  auto stamped = tvl_core::stamp::stamp(view, *item.stamp);
  // The stamped picture is built in memory and written once, so the target never exists without
  // its stamp.
  if (stamped) return std::pair{TRY(write_new_file(std::move(where), *stamped, 0644)), true};
  // A refusal isn't a failure: it is tallied by its code, with up to three examples for the log,
  // and the bytes already read are written unchanged below.
  run.shared.with_locked([&](RunState::Shared& s) {
    const std::string code(tvl_core::code_text(stamped.refusal()));
    ++s.tally.counts[code];
    if (s.tally.examples.size() < kMaxExamples) s.tally.examples.emplace_back(item.source, code);
  });
  return std::pair{TRY(write_new_file(std::move(where), view, 0644)), false};
}

// Takes one item from companions to photo to database rows. Each way out calls finish_item() once,
// and only a photo that landed is sent to the landing thread.
void copy_one(RunState& run, std::size_t i) {
  const Item& item = run.items[i];
  if (run.stop.load() || ingest_cancelled(run.request.run_id)) {
    finish_item(run, i, not_attempted_slot());
    return;
  }
  // The companions go first: a photo at its name then means that its
  // group is there, whenever a run is cut.
  const auto planned = item.landed ? *item.landed : item.folder / suffixed_name(item.name, item.suffix);
  auto carried = carry_companions(run, item, planned);
  auto put = put_file(run, item);
  if (!put) {
    // Without their photo the companions would be strays, so the ones just placed are removed
    // again.
    drop_companions(carried);
    const OsFailure& f = put.error();
    if (f.disk_full()) {
      note_disk_full(run, item.source, f.message, item.source, false);
      // Counted as not attempted rather than failed, because the file itself is fine and can be
      // imported once there is room.
      finish_item(run, i, not_attempted_slot(f.message));
    } else {
      finish_item(run, i, failed_slot(f.message));
    }
    return;
  }
  const auto& [placed, stamped] = put.value();
  if (placed.path != planned) {
    // The name was taken meanwhile and the photo got another suffix.
    drop_companions(carried);
    // Companions share the photo's stem, so they are carried again under the new one. If A.JPG was
    // planned and A got another suffix, a memo at A.WAV would belong to a different photo.
    carried = carry_companions(run, item, placed.path);
  }
  run.companions_landed.fetch_add(carried.placed_now.size());
  // Comes before the merge, as ExifTool has to be able to write to the copy.
  clear_write_protection(placed.path);
  Landed landed{i, stamped, std::move(carried.landed), false};
  if (run.request.mode == CarryMode::Copy) {
    merge_sidecar(run, item, placed.path);
  } else {
    // The card files are handled on this worker, not on the landing thread, so a slow removal
    // doesn't hold up the rows of other photos.
    landed.recorded = finish_move_group(run, item, placed.path, landed.companions);
    landed.carried = landed.recorded;
    // The merge changes the copy, so it waits until the photo's card file
    // has been compared and removed.
    if (landed.recorded) {
      // The sidecar's tags are in the copy by now, so the card's sidecar can go. It was not among
      // the companions, because a raster copy lists none.
      if (auto merged = merge_sidecar(run, item, placed.path)) ::unlink(merged->c_str());
    }
  }
  // The slot must be filled before the send, because the landing thread reads the final path from
  // it.
  finish_item(run, i, landed_slot(stamped, placed.path.string(), placed.suffix));
  run.channel.send(std::move(landed));
}

void landing_loop(RunState& run) {
  const auto& req = run.request;
  while (true) {
    auto batch = run.channel.take_batch();
    // An empty batch means closed and drained, so rows still waiting when the channel closes are
    // written before the thread ends.
    if (batch.empty()) return;
    std::vector<LedgerEntry> rows;
    std::vector<std::string> paths;
    for (const auto& m : batch) {
      const Item& item = run.items[m.item];
      // The path is copied out under the lock, since workers are still filling other slots of the
      // same vector.
      const std::string dest =
          run.shared.with_locked([&](const RunState::Shared& s) { return s.slots[m.item].final_path; });
      if (!m.carried) carry_records(run, item.source, dest);
      if (!m.recorded) {
        for (auto& row : group_rows(run, item, dest, m.companions)) rows.push_back(std::move(row));
      }
      paths.push_back(std::move(dest));
    }
    // One ledger call covers the whole batch, so a fast run makes fewer writes than it has photos.
    // A failure is logged inside and doesn't hold back the events.
    record_rows(run, rows);
    if (!run.services.app) continue;
    // Sent after the ledger call, and for stamped photos only.
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (batch[k].stamped)
        run.services.app->emit(contract::events::kIngestLanded,
                               to_json(IngestLanded{.run_id = req.run_id, .path = paths[k]}));
    }
  }
}

// Two refusals with one code read like {"code": 2}; e.g. [("a.jpg", "code"), ("b.jpg", "code")].
std::string tally_text(const RefusalTally& tally) {
  std::string counts, examples;
  for (const auto& [code, n] : tally.counts) {
    if (!counts.empty()) counts += ", ";
    counts += "\"" + code + "\": " + std::to_string(n);
  }
  for (const auto& [source, code] : tally.examples) {
    if (!examples.empty()) examples += ", ";
    examples += "(\"" + source + "\", \"" + code + "\")";
  }
  return "{" + counts + "}; e.g. [" + examples + "]";
}

}  // namespace

Result<std::vector<std::string>> target_components(const std::string& name) {
  const Error unsafe("unsafe path in target name: " + text::to_utf8_lossy(name));
  // A NUL byte would cut the name short in the system calls, so a different path from the one
  // checked would be opened.
  if (!text::is_valid_utf8(name) || name.find('\0') != std::string::npos) return unsafe;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return unsafe;
  std::vector<std::string> parts;
  std::string current;
  auto flush = [&]() -> Status {
    if (current == "..") return unsafe;
    // Empty and "." parts vanish, so a//./b.jpg gives a and b.jpg; ".." is refused instead of
    // resolved.
    if (!current.empty() && current != ".") parts.push_back(current);
    current.clear();
    return {};
  };
  for (char c : name) {
    // The backslash separates too, so a name like a\..\b can't pass as one harmless-looking
    // component.
    if (c == '/' || c == '\\') {
      TRY(flush());
    } else {
      current += c;
    }
  }
  TRY(flush());
  // Refuses a leading drive letter: "C:\x.jpg" splits into "C:" and "x.jpg" and stops here.
  if (!parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(parts.front()[0]))) {
    return unsafe;
  }
  if (parts.empty()) return Error("empty target name: " + name);
  return parts;
}

// For example, IMG_1.CR3 at time 1700 with 25 bytes gives "img_1.cr3|1700|25", and without a time
// "img_1.cr3||25". Both bars stay, so a missing time can't be confused with a size.
std::string frame_key(std::string_view name, std::optional<std::int64_t> capture_at, std::uint64_t size) {
  return unicode::to_lower(text::to_utf8_lossy(name)) + "|" +
         (capture_at ? std::to_string(*capture_at) : std::string()) + "|" + std::to_string(size);
}

std::string short_frame_key(std::string_view name, std::int64_t capture_at) {
  // This is the start of the full key for the same name and time. The closing bar matters for
  // prefix matching: without it, time 170 would also match 1700.
  return unicode::to_lower(text::to_utf8_lossy(name)) + "|" + std::to_string(capture_at) + "|";
}

std::size_t copy_worker_count(std::size_t items, unsigned processors) {
  // Zero means the processor count is unknown. One processor gives 2 workers and sixteen give 6;
  // the item count then lowers that, so 3 items on 8 processors get 3 workers, and no items still
  // give 1.
  const std::size_t cap = processors == 0 ? 4 : std::clamp<std::size_t>(processors, 2, 6);
  return std::min(std::max<std::size_t>(items, 1), cap);
}

void mark_run_cancelled(const std::string& run_id) {
  cancelled_runs().with_locked([&](std::vector<std::string>& runs) {
    // Cancelling twice leaves one entry. ingest_copy_run() doesn't remove it, so an id stays
    // cancelled until clear_run_cancelled() is called.
    if (std::find(runs.begin(), runs.end(), run_id) == runs.end()) runs.push_back(run_id);
  });
}

void clear_run_cancelled(const std::string& run_id) {
  cancelled_runs().with_locked([&](std::vector<std::string>& runs) { std::erase(runs, run_id); });
}

bool ingest_cancelled(const std::string& run_id) {
  return cancelled_runs().with_locked(
      [&](const std::vector<std::string>& runs) { return std::find(runs.begin(), runs.end(), run_id) != runs.end(); });
}

std::filesystem::path nearest_existing_dir(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  while (!exists_nofollow(current)) {
    // Ends the climb at a root, which is its own parent, and at a relative path with no folder
    // part; either is returned although it wasn't found.
    if (!current.has_parent_path() || current.parent_path() == current) return current;
    current = current.parent_path();
  }
  return current;
}

std::optional<std::uint64_t> free_bytes_near(const std::filesystem::path& path) {
  // The target folder may not exist yet, so the free space is read at its closest existing
  // ancestor: with only /a present, /a/b/c is measured at /a.
  return platform::free_bytes_in(nearest_existing_dir(path));
}

Status ensure_destination(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && std::filesystem::is_directory(folder, ec)) return {};
  // No error code but no folder either: something else holds the name, so the message gets a
  // reason of its own.
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  const std::string err = os_error_text(ec);
  logging::error(kTarget, "ingest: create destination {} failed: {}", folder.string(), err);
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system) {
    return Error("Can't create the destination folder " + folder.string() +
                 ". The system doesn't allow writing there (" + err +
                 "). Check the folder's permissions, or choose another destination.");
  }
  return Error("Can't create the destination folder " + folder.string() + ": " + err);
}

// Refuses the run as a whole only for mismatched lists or a destination that can't be made. After
// that, trouble with single files is reported in the outcome and the rest goes on.
Result<TransferOutcome> ingest_copy_run(const IngestRequest& req, const IngestServices& services) {
  if (req.sources.size() != req.target_names.size()) {
    return Error("ingest: sources (" + std::to_string(req.sources.size()) + ") and target_names (" +
                 std::to_string(req.target_names.size()) + ") length mismatch");
  }
  TRY(ensure_destination(req.dest));

  TransferOutcome out;
  out.total = req.sources.size();
  out.destination_folder = req.dest;
  RunState run(req, services);
  std::vector<std::pair<std::size_t, std::string>> planning_failures;
  std::vector<std::size_t> not_attempted;
  std::unordered_set<std::string> claimed;

  for (std::size_t i = 0; i < req.sources.size(); ++i) {
    // The remaining files are still walked through, so that each one is listed as not attempted.
    if (run.stop.load() || ingest_cancelled(req.run_id)) {
      not_attempted.push_back(i);
      continue;
    }
    auto parts = target_components(req.target_names[i]);
    if (!parts) {
      planning_failures.emplace_back(i, parts.error().message());
      continue;
    }
    auto folder = make_subfolders(req.dest, *parts);
    if (!folder) {
      if (folder.error().disk_full()) {
        note_disk_full(run, req.sources[i], folder.error().message,
                       (std::filesystem::path(req.dest) / parts->front()).string(), true);
        not_attempted.push_back(i);
      } else {
        planning_failures.emplace_back(i, "create dir failed: " + folder.error().message);
      }
      continue;
    }
    // A killed run's temporaries go even where nothing new is placed.
    platform::sweep_stale_temp_files_once(*folder);
    Item item;
    item.index = i;
    item.source = req.sources[i];
    item.folder = *folder;
    item.name = parts->back();
    // Tries the plain name, then one suffix after another, until a name is free both on disk and
    // in this run. The limit ends the loop with the suffix one past kMaxSuffix, which the check
    // below reports as no free name.
    while (taken(claimed, item.folder / suffixed_name(item.name, item.suffix)) && item.suffix <= kMaxSuffix) {
      const auto candidate = item.folder / suffixed_name(item.name, item.suffix);
      // On a resumed run a taken name with the same bytes is this photo's earlier copy. A name
      // already claimed is passed over even so, since two identical sources must not both count
      // the same file as theirs.
      if (req.resume && same_content(item.source, candidate) &&
          !claimed.contains(unicode::to_lower(candidate.string()))) {
        item.landed = candidate;
        break;
      }
      ++item.suffix;
    }
    if (item.suffix > kMaxSuffix) {
      planning_failures.emplace_back(i, std::string(kNoFreeName));
      continue;
    }
    if (item.suffix > 0 && !item.landed) ++out.renamed;
    // Done for a landed copy as well, so that no later source can settle on it.
    claimed.insert(unicode::to_lower((item.folder / suffixed_name(item.name, item.suffix)).string()));
    if (!item.landed) item.stamp = stamp_list(req, i);
    // Read now, while the source is sure to be untouched by this run; the ledger rows use this
    // value.
    item.size = size_of(item.source);
    run.items.push_back(std::move(item));
  }

  // Sized before any thread starts, because workers write by index and never grow the vector.
  run.shared.with_locked([&](RunState::Shared& s) { s.slots.resize(run.items.size()); });
  // Planning failures count as done: with 10 sources and 2 failures, the first finished copy
  // reports 3 of 10.
  run.done = planning_failures.size();
  {
    std::jthread landing = spawn_named_thread("ingest-landing", [&run](std::stop_token) { landing_loop(run); });
    const std::size_t workers = copy_worker_count(run.items.size(), std::thread::hardware_concurrency());
    auto copied = parallel_for(
        Runtime::global(), run.items.size(), std::stop_token{}, [&run](std::size_t i) { copy_one(run, i); }, workers);
    // The close has to come before the end of this scope, where the jthread joins; without it the
    // landing thread would wait for more work and the join would never return.
    run.channel.close();
    // Not returned as an error: files that landed are still reported, and items without a report
    // become failures below.
    if (!copied) logging::error(kTarget, "ingest: {}", copied.error().full());
  }

  // Every worker and the landing thread have ended: the shared state is this
  // thread's alone from here on.
  RunState::Shared shared = run.shared.with_locked([](RunState::Shared& s) { return std::move(s); });
  if (!shared.tally.counts.empty()) {
    for (const auto& [code, n] : shared.tally.counts) out.stamp_refused += n;
    logging::warn(kTarget, "ingest stamp-on-copy: {} file(s) fell back to ExifTool — {}", out.stamp_refused,
                  tally_text(shared.tally));
  }

  auto pf = planning_failures.begin();
  // Merges two lists that are both in source order, so `failed` follows the request. With planning
  // failures at 1 and 4 and a copy failure at 2, the order is 1, 2, 4.
  auto flush_failures_before = [&](std::size_t index) {
    while (pf != planning_failures.end() && pf->first < index) {
      out.failed.push_back({req.sources[pf->first], pf->second});
      ++pf;
    }
  };
  for (std::size_t k = 0; k < run.items.size(); ++k) {
    const Item& item = run.items[k];
    const Slot& slot = shared.slots[k];
    flush_failures_before(item.index);
    if (!slot.set) {
      out.failed.push_back({item.source, "copy worker did not report a result"});
    } else if (slot.not_attempted) {
      // Tested before `error`, as a slot from a full disk has both.
      not_attempted.push_back(item.index);
    } else if (slot.error) {
      out.failed.push_back({item.source, *slot.error});
    } else {
      ++out.succeeded;
      // Planning has already counted the items with a suffix of their own; this adds those that
      // only got one while being placed.
      if (item.suffix == 0 && slot.suffix > 0) ++out.renamed;
      out.final_paths.push_back(slot.final_path);
      if (slot.stamped) out.stamped_paths.push_back(slot.final_path);
    }
  }
  // Picks up the planning failures that come after the last planned item.
  flush_failures_before(req.sources.size());
  // Planning's entries were added first and the workers' later, so the indices can be out of
  // order: 5 and 6 from planning, then 3 from a worker.
  std::sort(not_attempted.begin(), not_attempted.end());
  std::vector<std::string> not_attempted_sources;
  for (auto i : not_attempted) not_attempted_sources.push_back(req.sources[i]);

  out.companions_landed = run.companions_landed.load();
  out.moves_finished = run.moves_finished.load();
  out.carry_failed = run.carry_failed.load();
  out.cancelled = ingest_cancelled(req.run_id);
  // When a run was both cancelled and out of space, the files left over are listed under the full
  // disk, while `cancelled` is still set.
  if (run.stop.load()) {
    out.disk_full = DiskFull{shared.first_source.value_or(""), out.succeeded, not_attempted.size(),
                             free_bytes_near(req.dest), std::move(not_attempted_sources)};
  } else {
    out.cancelled_sources = std::move(not_attempted_sources);
  }
  return out;
}

}  // namespace tvl::processing::transfer
