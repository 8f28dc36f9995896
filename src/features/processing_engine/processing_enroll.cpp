/*
 * Builds the list of images first, so that the total is known, then takes them one at a time
 * through analysis, choice of face, verdict and storage. A reference is stored before the next
 * image is judged, so of two nearly identical pictures in one folder the second can be turned down
 * because of the first. An image that cannot be analysed is counted and the run goes on. A failed
 * blob conversion, verdict or store ends the whole command, and references stored before it are
 * not taken back.
 */
#include "features/processing_engine/processing_enroll.h"

#include <fmt/format.h>

#include <filesystem>

#include "base/logging.h"
#include "base/unicode.h"
#include "contract/features/processing_engine/processing_enroll.commands.h"
#include "contract/features/processing_engine/records.h"
#include "db/headshot_store.h"
#include "db/pool.h"
#include "db/ref_thumb_sources.h"
#include "face/engine_status.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "features/processing/subject_refs_store.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "processing/detect/reference_eligibility.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl::commands::processing {
namespace {

namespace fs = std::filesystem;
namespace pipeline = face::local::pipeline;
using face::local::loader::LocalEngine;
using ::tvl::processing::detect::ReferenceVerdict;

constexpr std::string_view kEnrollTarget = "tarnsvale_local_lib::processing::enroll";
constexpr std::string_view kEngineUnavailable = "Local engine unavailable — detection requires the on-device models";
constexpr std::string_view kPoorText =
    "Poor reference: this face doesn't look much like this person's other references.";
constexpr std::string_view kDuplicateText =
    "Already covered: this face is nearly identical to one of this person's references, so adding it wouldn't help "
    "matching.";

// The files under `folder` (or the file itself), depth first in the order
// the file system lists them; links are not followed and entries that
// cannot be read are skipped.
std::vector<std::string> walk(const std::string& folder, bool recursive) {
  std::vector<std::string> out;
  std::error_code ec;
  // status follows links, so a folder or file given as a link is accepted here. Entries further
  // down are read with symlink_status, where a link is neither a regular file nor a directory and
  // drops out; that also keeps a link to a parent folder from recursing without end.
  const auto status = fs::status(folder, ec);
  if (ec) return out;
  if (fs::is_regular_file(status)) return {folder};
  if (!fs::is_directory(status)) return out;
  // A lambda cannot refer to itself by name here, so it receives itself as the parameter self.
  const auto visit = [&](const auto& self, const fs::path& dir) -> void {
    std::error_code it_ec;
    // The error code belongs to this directory alone: a failure ends its listing, while the files
    // found so far are kept and the parent's loop goes on.
    for (fs::directory_iterator it(dir, it_ec), end; !it_ec && it != end; it.increment(it_ec)) {
      std::error_code entry_ec;
      const auto st = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_regular_file(st)) {
        out.push_back(it->path().string());
      } else if (recursive && fs::is_directory(st)) {
        self(self, it->path());
      }
    }
  };
  visit(visit, folder);
  return out;
}

// Returns a pointer into analysis.faces, so the analysis has to outlive it; null when no face
// reaches min_score. With min_score 0.8 and scores 0.9, 0.7, 0.9 the third face is returned.
const pipeline::LocalFace* best_face(const pipeline::LocalAnalysis& analysis, double min_score) {
  const pipeline::LocalFace* best = nullptr;
  for (const auto& f : analysis.faces) {
    if (f.score < min_score) continue;
    if (best == nullptr || f.score >= best->score) best = &f;  // the last of equal scores
  }
  return best;
}

// Stores the reference and gives it its thumbnail, and the subject a main
// photo when it has none; the two pictures are best effort.
Status store_reference(db::DbPool& pool, std::int64_t subject, const std::string& path, db::Blob blob, double score,
                       const std::string& model) {
  // Checked before the write, so a vector of the wrong length leaves no row behind.
  if (blob.size() != pipeline::kEmbeddingBlobBytes) {
    return Error(fmt::format("embedding has {} bytes, expected {}", blob.size(), pipeline::kEmbeddingBlobBytes));
  }
  const auto id = TRY(pool.write([&](db::Connection& c) -> Result<std::int64_t> {
    // The blob is moved into the insert, so this callback can do its work only once. The row id is
    // read in the same write, before another insert on the connection can replace it.
    TRY(db::insert_face_embedding(c, subject, {std::move(blob), path, score, model}));
    return c.last_insert_rowid();
  }));
  // The thumbnail needs the new row's id, so it comes after the insert. Its result is dropped: the
  // reference stays stored even when no picture could be made.
  db::RefThumbSource source;
  source.id = id;
  source.subject_id = subject;
  source.source_image_path = path;
  (void)tvl::processing::thumbnails::ensure_ref_thumb(source);
  auto main = pool.write([&](db::Connection& c) { return db::subject_thumbnail(c, subject); });
  // A failed lookup, a missing path and a path of white space alone are treated alike: this image
  // becomes the main photo. A failure to write it is logged and does not undo the enrolment.
  if (!main || !*main || unicode::trim_white_space(**main).empty()) {
    logging::warn_if_failed(kEnrollTarget, tvl::processing::thumbnails::write_subject_thumbnail(pool, subject, path),
                            "the thumbnail of subject " + std::to_string(subject));
  }
  return {};
}

Result<EnrollFolderResult> processing_enroll_subject_from_folder(
    Call& call, const contract::processing_engine_processing_enroll::ProcessingEnrollSubjectFromFolderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  LocalEngine* engine = LocalEngine::state(call.state_registry());
  const auto subject = args.subject_id;
  const std::string folder = args.folder;
  const bool recursive = args.recursive;
  const bool allow_poor = args.allow_poor.value_or(false);
  const std::string model = engine != nullptr ? std::string(engine->recognizer_model_id()) : std::string();
  // A detector other than SCRFD must score a face at least 0.8; with SCRFD the floor is 0.0.
  // Without an engine the value is not used.
  const double min_score = engine != nullptr && !engine->detector_is_scrfd() ? 0.8 : 0.0;
  const std::string unavailable =
      engine != nullptr ? std::string() : face::engine_unavailable_text(call.state_registry(), kEngineUnavailable);

  EnrollFolderResult counts;
  counts.subject_id = subject;
  std::vector<std::string> work;
  // Only raster images enter the work list. With three raster images, two raw files and a text
  // file the total is 3 and skipped_unsupported is 2; the text file is counted nowhere, and none
  // of the last three gets a progress event.
  for (auto& path : walk(folder, recursive)) {
    switch (imaging::file_kind(path)) {
      case imaging::FileKind::Raster:
        work.push_back(std::move(path));
        break;
      case imaging::FileKind::Raw:
        ++counts.skipped_unsupported;
        break;
      case imaging::FileKind::Other:
        break;
    }
  }
  std::int64_t completed = 0;
  // completed is captured by reference and raised at the top of the loop, so the first event says
  // 1 and the last one equals the total. Each branch of the loop that does not end the command
  // sends one event.
  const auto send = [&](const std::string& path, std::string_view status, std::optional<std::string> message) {
    const EnrollProgress progress{
        subject, static_cast<std::int64_t>(work.size()), completed, path, std::string(status), std::move(message)};
    try {
      call.app().emit(contract::events::kEnrollProgress, to_json(progress));
    } catch (...) {
      // An event that cannot be delivered is dropped.
    }
  };
  for (const auto& path : work) {
    ++completed;
    ++counts.files_scanned;
    // A missing engine does not fail the command: every image is reported as an error with the
    // same text, so the counts still cover the whole folder.
    if (engine == nullptr) {
      ++counts.errored;
      send(path, "error", unavailable);
      continue;
    }
    auto analysis = pipeline::analyze_file(*engine, path, false);
    if (!analysis) {
      ++counts.errored;
      send(path, "error", analysis.error().message());
      continue;
    }
    const auto* face = best_face(*analysis, min_score);
    if (face == nullptr) {
      ++counts.no_face;
      send(path, "no_face", std::nullopt);
      continue;
    }
    auto blob = TRY(pipeline::embedding_to_blob(face->embedding));
    const ReferenceVerdict verdict = TRY(pool->write([&](db::Connection& c) {
      return ::tvl::processing::detect::judge_reference_candidate(c, subject, blob, model);
    }));
    // In this switch, continue moves on to the next image, while break leaves only the switch and
    // goes on to the store below.
    switch (verdict.kind) {
      case ReferenceVerdict::Kind::Poor:
        // allow_poor lifts this verdict alone; an already covered or refused face is turned down
        // whatever its value.
        if (!allow_poor) {
          ++counts.poor;
          counts.poor_paths.push_back(path);
          send(path, "poor", std::string(kPoorText));
          continue;
        }
        logging::info(kEnrollTarget, "enroll: subject {} adding poor reference {} (user chose Add anyway)", subject,
                      path);
        break;
      case ReferenceVerdict::Kind::AlreadyCovered:
        ++counts.duplicates;
        send(path, "duplicate", std::string(kDuplicateText));
        continue;
      case ReferenceVerdict::Kind::Refused:
        ++counts.gated;
        send(path, "gated", verdict.refusal);
        continue;
      case ReferenceVerdict::Kind::Eligible:
        break;
    }
    // The face still points into analysis, which lives until the end of this pass. The count goes
    // up only after the store has succeeded.
    TRY(store_reference(*pool, subject, path, std::move(blob), face->score, model));
    ++counts.embeddings_added;
    send(path, "ok", std::nullopt);
  }
  return counts;
}

}  // namespace

void register_processing_enroll_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_ENGINE_PROCESSING_ENROLL);
}

}  // namespace tvl::commands::processing
