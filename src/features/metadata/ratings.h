// Star ratings and colour labels of browsed files: the commands that read and
// set them, the XMP mirror run one job at a time on the "xmp-rating-writer"
// thread, and the import of what the files' XMP says back into the table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/dispatch.h"
#include "db/pool.h"
#include "db/rating_store.h"
#include "exif/same_field.h"

namespace tvl::commands::ratings {

// The XMP values of a label: ColorClass digit and Label word, both empty for
// no label or a text that is none of the eight names.
std::pair<std::string, std::string> label_xmp_values(const std::optional<std::string>& label);

// The mirror of a rating or a label into the files' XMP, given the ExifTool
// lookup; without ExifTool every path is listed as failed.
using FailedFiles = std::vector<exif::write::FailurePair>;
FailedFiles sync_ratings_to_xmp(const Result<std::string>& exiftool, const std::vector<std::string>& paths,
                                std::int32_t rating);
FailedFiles sync_color_labels_to_xmp(const Result<std::string>& exiftool, const std::vector<std::string>& paths,
                                     const std::optional<std::string>& label);
// The event "ratings-xmp-written" {kind, paths, failed}.
void emit_ratings_xmp_written(AppHandle& app, std::string_view kind, const std::vector<std::string>& paths,
                              const FailedFiles& failed);

// Hands a job to the writer thread, starting it on first use; never blocks.
// False when the worker cannot run, and the job was dropped.
bool enqueue_xmp_write(std::function<void()> job);
// Returns once every job handed over before the call has finished.
void drain_xmp_queue();

// Hands the mirror of a stored batch to the writer thread; the files it
// writes stop being owed (up to `mark`), the others stay owed, and the
// event names every failure. With FileFirst the files are read first and
// only those not holding the stored values are written.
enum class Recheck { No, FileFirst };
void enqueue_mirror(AppHandle& app, db::DbPool& pool, db::OwedMirrors owed, db::OwedMark mark,
                    Recheck recheck = Recheck::No);
// Stores a rating (or a label) of `paths` and hands its mirror to the writer
// thread, both under the database's write lock: mirrors are queued in the
// order their values were stored, so each file ends with the value its row
// ends with, whoever stores it and however many store at once.
Status store_ratings_mirrored(AppHandle& app, db::DbPool& pool, const std::vector<std::string>& paths,
                              std::int32_t rating);
Status store_color_labels_mirrored(AppHandle& app, db::DbPool& pool, const std::vector<std::string>& paths,
                                   const std::optional<std::string>& label);
// Hands every owed mirror (of `paths` only, when given) to the writer
// thread with the values stored now, checked against the files first; at
// start and before an import. Read and queued under the write lock, as a
// store is.
Status retry_owed_mirrors(AppHandle& app, db::DbPool& pool, const std::optional<std::vector<std::string>>& paths);

// Called once a batch's values are stored, or the owed ones read, and just
// before its mirror is queued; tests hold a writer there, as a loaded
// machine may. Empty by default.
void set_before_mirror_queued_hook(std::function<void()> hook);

struct ImportedRating {
  std::string file_path;
  std::int32_t rating = 0;  // 0..5
  std::optional<std::string> label;
};
// The rating of an XMP text: rounded half away from zero, then 0 below 1 and
// 5 above 5; not a number gives 0.
std::int32_t imported_rating(std::string_view text);
// ColorClass first (leading digits 1..8), else the Label word.
std::optional<std::string> imported_label(std::string_view color_class, std::string_view label);
// What the files say, after the queue has drained. Files without XMP, and
// files that could not be read, give no entry, so their rows stay.
std::vector<ImportedRating> read_xmp_ratings(const std::string& exiftool, const std::vector<std::string>& paths);

}  // namespace tvl::commands::ratings

namespace tvl::commands {
void register_ratings_commands(CommandTable& table);
}  // namespace tvl::commands
