/*
 * Serves the commands around a subject's reference faces and their thumbnail files. Database work
 * runs in short pool calls, and image work happens between them on rows already copied out.
 * Choosing a main face tries the best image first and falls back to the cached reference
 * thumbnail. The backfill uses the same thumbnail writer for many subjects and tallies the
 * outcomes instead of stopping at a failure.
 */
#include "features/processing/processing_refs.h"

#include <sys/stat.h>

#include "base/unicode.h"
#include "contract/features/processing/processing_refs.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "db/ref_thumb_sources.h"
#include "features/processing/subject_refs_store.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl::commands::processing {
namespace {

namespace thumbs = tvl::processing::thumbnails;

// These three texts are the refusals of the main-face command: the id is not among the subject's
// references, no image is left to work from, or the cached copy gave no thumbnail.
constexpr std::string_view kNotFound = "Reference not found for this subject";
constexpr std::string_view kNoCopy = "Source image is gone and no cached copy exists for this reference";
constexpr std::string_view kUnsupported = "Could not generate a thumbnail from this image (unsupported format)";

// Whether the file system can report on the path at all.
bool readable_meta(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The fields are filled by position, so their order here must follow the record's declaration; two
// swapped neighbours of the same type, such as bbox_x and bbox_y, would still compile.
RefThumbSource entry_of(const db::RefThumbSource& s, std::optional<std::string> thumb) {
  return {s.id,
          s.subject_id,
          s.source_image_path,
          s.quality_score,
          s.created_at,
          s.detection_id,
          s.photo_path,
          s.bbox_x,
          s.bbox_y,
          s.bbox_w,
          s.bbox_h,
          std::move(thumb)};
}

Result<std::vector<commands::processing::RefThumbSource>> processing_list_subject_embeddings(
    Call& call, const contract::processing_refs::ProcessingListSubjectEmbeddingsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto sources = TRY(pool->write([&](db::Connection& c) { return db::reference_sources(c, subject); }));
  // Thumbnails are made outside the lock; a problem only leaves thumb_path null.
  std::vector<RefThumbSource> out;
  for (const auto& s : sources) out.push_back(entry_of(s, thumbs::ensure_ref_thumb(s)));
  return out;
}

// The writer's outcome: a path answers, an error fails, none falls through.
std::optional<Result<std::string>> answered(Result<std::optional<std::string>> written) {
  if (!written) return Result<std::string>(std::move(written).error());
  if (*written) return Result<std::string>(**written);
  return std::nullopt;
}

// Looks for an image in a fixed order: the detection's box in its job photo or else the
// reference's own source file, then the cached thumbnail. An error from the writer ends the search
// at once; only a missing file, a missing box value or an empty outcome moves it on.
Result<std::string> processing_set_subject_main_face(
    Call& call, const contract::processing_refs::ProcessingSetSubjectMainFaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto embedding = args.embedding_id;
  const auto sources = TRY(pool->write([&](db::Connection& c) { return db::reference_sources(c, subject); }));
  const db::RefThumbSource* ref = nullptr;
  for (const auto& s : sources) {
    // The pointer refers into sources, which is const and lives until the function returns, so it
    // stays valid for all the steps below.
    if (s.id == embedding) ref = &s;
  }
  // Only this subject's references were searched, so an embedding that belongs to another subject
  // is refused here too.
  if (ref == nullptr) return Error(std::string(kNotFound));
  // Made before the original is tried, so the fallback at the end has its path ready. An empty
  // value is not an error yet; it matters only if the original gives no answer.
  const auto cached = thumbs::ensure_ref_thumb(*ref);

  // A reference with a detection never tries its source_image_path: if the photo or any of the
  // four box values is missing, it goes straight to the cached copy.
  if (ref->detection_id) {
    if (ref->photo_path && readable_meta(*ref->photo_path) && ref->bbox_x && ref->bbox_y && ref->bbox_w &&
        ref->bbox_h) {
      if (auto a = answered(thumbs::write_subject_thumbnail_from_box(*pool, subject, *ref->photo_path, *ref->bbox_x,
                                                                     *ref->bbox_y, *ref->bbox_w, *ref->bbox_h))) {
        return std::move(*a);
      }
    }
  } else if (ref->source_image_path && readable_meta(*ref->source_image_path)) {
    if (auto a = answered(thumbs::write_subject_thumbnail(*pool, subject, *ref->source_image_path))) {
      return std::move(*a);
    }
  }
  if (!cached) return Error(std::string(kNoCopy));
  // Reached when the original is gone or the writer produced nothing from it.
  if (auto a = answered(thumbs::write_subject_thumbnail(*pool, subject, *cached))) return std::move(*a);
  return Error(std::string(kUnsupported));
}

Status processing_delete_subject_embedding(
    Call& call, const contract::processing_refs::ProcessingDeleteSubjectEmbeddingArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto embedding = args.embedding_id;
  // The row goes first: if the delete fails, the function returns here and the thumbnail stays
  // with the reference that still exists.
  TRY(pool->write([&](db::Connection& c) { return db::delete_embedding(c, embedding); }));
  // The thumbnail goes too; a file that cannot be removed is left.
  if (auto path = thumbs::ref_thumb_path(embedding); path && readable_meta(path->string())) {
    std::error_code ec;
    // The error_code form reports a failure through ec instead of throwing, and ec is ignored, so
    // the command still succeeds.
    std::filesystem::remove(*path, ec);
  }
  return {};
}

// Takes no subject and returns the counts as a list, unlike the next command, which asks for a
// single subject.
Result<std::vector<db::EmbeddingCount>> processing_subject_embedding_counts(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto counts = TRY(pool->write([](db::Connection& c) { return db::embedding_counts(c); }));
  return counts;
}

Result<std::int64_t> processing_subject_embedding_count(
    Call& call, const contract::processing_refs::ProcessingSubjectEmbeddingCountArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  return TRY(pool->write([&](db::Connection& c) { return db::embedding_count(c, subject); }));
}

Result<std::vector<db::ArchiveRow>> processing_archive_for_subject(
    Call& call, const contract::processing_refs::ProcessingArchiveForSubjectArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::subject_archive(c, subject); }));
  return rows;
}

// Works from a list read once at the start, so subjects added while it runs are not picked up.
// Each write stands alone, and thumbnails already made are kept when a later one fails.
Result<commands::processing::BackfillThumbnailsResult> processing_backfill_thumbnails(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto rows = TRY(pool->write([](db::Connection& c) { return db::subjects_without_thumbnail(c); }));
  BackfillThumbnailsResult result;
  // Every scanned row ends in exactly one of the other three counters: 10 rows may give 6
  // generated, 3 skipped and 1 errored.
  result.scanned = static_cast<std::int64_t>(rows.size());
  for (const auto& r : rows) {
    // Trimmed first, so a source of blanks only is treated like a missing one and never reaches
    // the writer.
    if (!r.newest_source || unicode::trim_white_space(*r.newest_source).empty()) {
      ++result.skipped_no_source;
      continue;
    }
    auto written = thumbs::write_subject_thumbnail(*pool, r.subject_id, *r.newest_source);
    // The two tests differ: the first asks whether the writer failed, the second whether it
    // succeeded without producing a path.
    if (!written) {
      ++result.errored;
    } else if (!*written) {
      ++result.skipped_no_source;  // not a raster file, e.g. an alternate reference's source
    } else {
      ++result.generated;
    }
  }
  return result;
}

}  // namespace

void register_processing_refs_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_REFS); }

}  // namespace tvl::commands::processing
