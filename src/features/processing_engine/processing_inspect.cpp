/*
 * Loads rows in short database calls and does the scoring and image analysis outside them, so the
 * connection is not held during the slow part. Inspection decodes one detection's vector, ranks
 * the stored references against it and then looks up names for the ranks it keeps. Diagnosis turns
 * what goes wrong with a single reference into that row's status, so one bad file does not end the
 * report. Neither command changes a row, although both go through pool->write.
 */
#include "features/processing_engine/processing_inspect.h"

#include <sys/stat.h>

#include <algorithm>

#include "contract/features/processing_engine/processing_inspect.commands.h"
#include "contract/features/processing_engine/records.h"
#include "db/pool.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "features/processing/subject_refs_store.h"
#include "processing/detect/candidates.h"
#include "processing/detect_run/analyze.h"

namespace tvl::commands::processing {
namespace {

namespace pipeline = face::local::pipeline;
using face::local::loader::LocalEngine;

constexpr std::uint64_t kDefaultTopK = 10;
constexpr std::string_view kNoFaceVectorText =
    "No face vector is stored for this detection (a suggestion from its jersey number alone): no reference is "
    "scored against it";

Result<std::vector<float>> decode(const db::Blob& blob) { return pipeline::embedding_from_blob(blob); }

Result<DetectionInspection> processing_inspect_detection(
    Call& call, const contract::processing_engine_processing_inspect::ProcessingInspectDetectionArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto detection_id = args.detection_id;
  // Unsigned: a negative count is refused by the argument reader.
  const auto top_k = args.top_k;
  // An unknown detection id ends the command here with the store's "no rows" error.
  const auto detection = TRY(pool->write([&](db::Connection& c) { return db::detection_embedding(c, detection_id); }));
  DetectionInspection out;
  out.detection_id = detection_id;
  out.original_match_subject_id = detection.matched_subject_id;
  out.original_match_score = detection.match_confidence;
  // A suggestion made from a jersey number alone keeps no face vector: it is
  // answered with what it holds, and nothing to score against.
  if (detection.embedding.empty()) {
    out.note = std::string(kNoFaceVectorText);
    return out;
  }
  const auto probe = TRY(decode(detection.embedding));
  const auto rows = TRY(pool->write([](db::Connection& c) { return db::all_references(c); }));
  const auto references = TRY(::tvl::processing::detect::decode_references(rows, nullptr));
  auto ranked = ::tvl::processing::detect::score_candidates(probe, references);
  // The minimum keeps resize from growing the list with blank candidates: 3 candidates with the
  // default of 10 stay 3, and a top_k of 0 leaves none.
  ranked.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ranked.size(), top_k.value_or(kDefaultTopK))));

  // Runs after the cut, so only the kept ranks are looked up. A failed lookup still pushes an
  // empty entry, because labels[i] has to belong to ranked[i] below. The inner out is a separate
  // list that hides the result of the same name.
  const auto labels = pool->write([&](db::Connection& c) {
    std::vector<std::optional<db::SubjectLabel>> out;
    for (const auto& r : ranked) {
      auto label = db::subject_label(c, r.subject_id);
      out.push_back(label ? std::optional<db::SubjectLabel>(std::move(label).value()) : std::nullopt);
    }
    return out;
  });
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const auto& r = ranked[i];
    const auto& label = labels[i];
    // Ranks start at 1. A subject without a label stays in the list with placeholder texts and
    // counts as not staff. The last field compares an optional with an id, so it is false for
    // every candidate when the detection had no match.
    out.candidates.push_back({static_cast<std::int64_t>(i + 1), r.subject_id, label ? label->external_id : "—",
                              label ? label->display_name : "(deleted)", r.embedding_id, static_cast<double>(r.score),
                              label && label->is_staff, detection.matched_subject_id == r.subject_id});
  }
  return out;
}

// Only the status "matched" fills self_match and quality, and it carries no message; the other
// statuses carry a message and no figures.
struct Diagnosis {
  std::string status;
  std::optional<float> self_match;
  std::optional<double> quality;
  std::optional<std::string> message;
};

// The checks run from cheap to costly, and the first that fails decides the status: a reference
// whose file is gone is "file_missing" even if its stored vector is corrupt too.
Diagnosis diagnose(LocalEngine* engine, const db::StoredReference& ref) {
  if (!ref.source_image_path || ref.source_image_path->empty()) {
    return {"missing_path",
            {},
            {},
            "No source_image_path stored — this embedding was added without a file reference (legacy data?)."};
  }
  struct stat st {};
  if (::stat(ref.source_image_path->c_str(), &st) != 0) {
    return {"file_missing", {}, {}, "Source file no longer exists on disk."};
  }
  // Decoded before the engine is needed, so a corrupt vector is reported even when no engine is
  // available.
  auto stored = decode(ref.embedding);
  if (!stored) return {"error", {}, {}, "stored embedding corrupt: " + stored.error().message()};
  if (engine == nullptr) {
    return {"error", {}, {}, "re-detect failed: Local engine unavailable — detection requires the on-device models"};
  }
  auto analysis = pipeline::analyze_file(*engine, *ref.source_image_path, false);
  if (!analysis) return {"error", {}, {}, "re-detect failed: " + analysis.error().message()};
  if (analysis->faces.empty()) return {"no_face", {}, {}, "AuraFace found no face in the source image this time."};
  // The list is not empty here, so front() is valid. No minimum score applies, unlike at
  // enrolment, so the face chosen now may be one that enrolment would have passed over.
  const pipeline::LocalFace* best = &analysis->faces.front();
  for (const auto& f : analysis->faces) {
    if (f.score >= best->score) best = &f;  // the last of equal scores
  }
  // Compares the stored vector with the fresh one: vectors pointing the same way give 1,
  // perpendicular ones 0.
  return {"matched", ::tvl::processing::detect::cosine_similarity(*stored, best->embedding), best->score, std::nullopt};
}

Result<SubjectDiagnosis> processing_diagnose_subject(
    Call& call, const contract::processing_engine_processing_inspect::ProcessingDiagnoseSubjectArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  LocalEngine* engine = LocalEngine::state(call.state_registry());
  const auto subject = args.subject_id;
  const auto refs = TRY(pool->write([&](db::Connection& c) { return db::references_of(c, subject); }));
  SubjectDiagnosis out;
  out.subject_id = subject;
  out.embedding_count = static_cast<std::int64_t>(refs.size());
  float sum = 0;
  std::size_t matched = 0;
  for (const auto& ref : refs) {
    Diagnosis d = diagnose(engine, ref);
    // References without a figure stay out of the average but keep their row and count in
    // embedding_count.
    if (d.self_match) {
      sum += *d.self_match;
      ++matched;
    }
    std::optional<double> self_match;
    if (d.self_match) self_match = static_cast<double>(*d.self_match);
    out.rows.push_back(
        {ref.id, ref.source_image_path, std::move(d.status), self_match, d.quality, std::move(d.message)});
  }
  // With self matches of 0.9 and 0.7 and one missing file the average is 0.8, over two references
  // and not three. When nothing matched it stays unset, which also avoids dividing by zero.
  if (matched > 0) out.avg_self_match = static_cast<double>(sum / static_cast<float>(matched));
  return out;
}

}  // namespace

void register_processing_inspect_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_ENGINE_PROCESSING_INSPECT);
}

}  // namespace tvl::commands::processing
