#include "features/processing/processing_refs.h"

#include <sys/stat.h>

#include "base/unicode.h"
#include "contract/features/processing/processing_refs.commands.h"
#include "db/pool.h"
#include "db/ref_thumb_sources.h"
#include "features/processing/subject_refs_store.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl::commands::processing {
namespace {

namespace thumbs = tvl::processing::thumbnails;

constexpr std::string_view kNotFound = "Reference not found for this subject";
constexpr std::string_view kNoCopy = "Source image is gone and no cached copy exists for this reference";
constexpr std::string_view kUnsupported = "Could not generate a thumbnail from this image (unsupported format)";

// Whether the file system can report on the path at all.
bool readable_meta(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

template <typename T>
Json optional_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json to_json(const db::RefThumbSource& s, const std::optional<std::string>& thumb) {
  Json j = Json::object();
  j["id"] = s.id;
  j["subject_id"] = s.subject_id;
  j["source_image_path"] = optional_json(s.source_image_path);
  j["quality_score"] = optional_json(s.quality_score);
  j["created_at"] = s.created_at;
  j["detection_id"] = optional_json(s.detection_id);
  j["photo_path"] = optional_json(s.photo_path);
  j["bbox_x"] = optional_json(s.bbox_x);
  j["bbox_y"] = optional_json(s.bbox_y);
  j["bbox_w"] = optional_json(s.bbox_w);
  j["bbox_h"] = optional_json(s.bbox_h);
  j["thumb_path"] = optional_json(thumb);
  return j;
}

Result<Json> processing_list_subject_embeddings(
    Call& call, const contract::processing_refs::ProcessingListSubjectEmbeddingsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto sources = TRY(pool->write([&](db::Connection& c) { return db::reference_sources(c, subject); }));
  // Thumbnails are made outside the lock; a problem only leaves thumb_path null.
  Json out = Json::array();
  for (const auto& s : sources) out.push_back(to_json(s, thumbs::ensure_ref_thumb(s)));
  return out;
}

// The writer's outcome: a path answers, an error fails, none falls through.
std::optional<Result<Json>> answered(Result<std::optional<std::string>> written) {
  if (!written) return Result<Json>(std::move(written).error());
  if (*written) return Result<Json>(Json(**written));
  return std::nullopt;
}

Result<Json> processing_set_subject_main_face(Call& call,
                                              const contract::processing_refs::ProcessingSetSubjectMainFaceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto embedding = args.embedding_id;
  const auto sources = TRY(pool->write([&](db::Connection& c) { return db::reference_sources(c, subject); }));
  const db::RefThumbSource* ref = nullptr;
  for (const auto& s : sources) {
    if (s.id == embedding) ref = &s;
  }
  if (ref == nullptr) return Error(std::string(kNotFound));
  const auto cached = thumbs::ensure_ref_thumb(*ref);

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
  if (auto a = answered(thumbs::write_subject_thumbnail(*pool, subject, *cached))) return std::move(*a);
  return Error(std::string(kUnsupported));
}

Result<Json> processing_delete_subject_embedding(
    Call& call, const contract::processing_refs::ProcessingDeleteSubjectEmbeddingArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto embedding = args.embedding_id;
  TRY(pool->write([&](db::Connection& c) { return db::delete_embedding(c, embedding); }));
  // The thumbnail goes too; a file that cannot be removed is left.
  if (auto path = thumbs::ref_thumb_path(embedding); path && readable_meta(path->string())) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
  return Json(nullptr);
}

Result<Json> processing_subject_embedding_counts(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto counts = TRY(pool->write([](db::Connection& c) { return db::embedding_counts(c); }));
  Json out = Json::array();
  for (const auto& c : counts) out.push_back({{"subject_id", c.subject_id}, {"count", c.count}});
  return out;
}

Result<Json> processing_subject_embedding_count(
    Call& call, const contract::processing_refs::ProcessingSubjectEmbeddingCountArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  return Json(TRY(pool->write([&](db::Connection& c) { return db::embedding_count(c, subject); })));
}

Result<Json> processing_archive_for_subject(Call& call,
                                            const contract::processing_refs::ProcessingArchiveForSubjectArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subject = args.subject_id;
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::subject_archive(c, subject); }));
  Json out = Json::array();
  for (const auto& r : rows) {
    Json j = Json::object();
    j["photo_id"] = r.photo_id;
    j["job_id"] = r.job_id;
    j["file_path"] = r.file_path;
    j["status"] = r.status;
    j["processed_at"] = optional_json(r.processed_at);
    j["job_name"] = r.job_name;
    j["job_external_id"] = r.job_external_id;
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> processing_backfill_thumbnails(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto rows = TRY(pool->write([](db::Connection& c) { return db::subjects_without_thumbnail(c); }));
  std::int64_t generated = 0, skipped = 0, errored = 0;
  for (const auto& r : rows) {
    if (!r.newest_source || unicode::trim_white_space(*r.newest_source).empty()) {
      ++skipped;
      continue;
    }
    auto written = thumbs::write_subject_thumbnail(*pool, r.subject_id, *r.newest_source);
    if (!written) {
      ++errored;
    } else if (!*written) {
      ++skipped;  // not a raster file, e.g. an alternate reference's source
    } else {
      ++generated;
    }
  }
  Json j = Json::object();
  j["scanned"] = static_cast<std::int64_t>(rows.size());
  j["generated"] = generated;
  j["skipped_no_source"] = skipped;
  j["errored"] = errored;
  return j;
}

}  // namespace

void register_processing_refs_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_REFS); }

}  // namespace tvl::commands::processing
