#include "features/processing_engine/processing_promote.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/logging.h"
#include "contract/features/processing_engine/processing_promote.commands.h"
#include "db/match_store.h"
#include "db/pool.h"
#include "db/ref_thumb_sources.h"
#include "face/detector_settings.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "features/processing_engine/promote_store.h"
#include "processing/detect/reference_eligibility.h"
#include "processing/detect_run/match_photo.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl::commands::processing {
namespace {

using ::tvl::processing::detect::ReferenceVerdict;

constexpr std::string_view kAtCap = "AT_REFERENCE_CAP";

struct Promoted {
  std::int64_t reference_id = 0;
  std::int64_t subject_id = 0;
  std::optional<std::int64_t> evicted;
};

// The whole decision in one immediate transaction: an eviction made to free
// a slot is rolled back with everything else when the judge refuses the
// face, so a refused candidate costs the subject nothing.
Result<Promoted> promote(db::Connection& conn, std::int64_t detection_id, bool auto_evict, std::string_view model_id) {
  auto tx = TRY(conn.begin(db::TxMode::Immediate));
  const db::PromoteCandidate candidate = TRY(db::read_promote_candidate(conn, detection_id));
  if (!candidate.subject_id) return make_error(fmt::format("detection {} has no matched subject", detection_id));
  if (candidate.embedding.size() != face::local::pipeline::kEmbeddingBlobBytes) {
    return make_error("No face to use as a reference: this match came from a jersey number.");
  }
  Promoted out;
  out.subject_id = *candidate.subject_id;
  const std::string source = db::alternate_source(detection_id);
  if (auto existing = db::find_reference_by_source(conn, out.subject_id, source); existing.ok() && *existing) {
    out.reference_id = **existing;
    return out;
  }
  const auto alternates = db::count_alternate_references(conn, out.subject_id);
  if (alternates.ok() && *alternates >= ::tvl::processing::detect::kAlternateReferenceCap) {
    if (!auto_evict) return make_error(std::string(kAtCap));
    out.evicted = TRY(db::evict_oldest_alternate(conn, out.subject_id));
  }
  const ReferenceVerdict verdict =
      TRY(::tvl::processing::detect::judge_reference_candidate(conn, out.subject_id, candidate.embedding, model_id));
  if (auto refused = ::tvl::processing::detect::verdict_refusal_text(verdict)) return make_error(std::move(*refused));
  out.reference_id = TRY(db::insert_alternate_reference(conn, out.subject_id, candidate.embedding, source, model_id));
  TRY(tx.commit());
  return out;
}

// Failures leave the reference without a thumbnail until the start-up
// backfill makes it; the promotion stands.
void make_reference_thumb(db::DbPool& pool, const Promoted& promoted) {
  auto sources = pool.write([&](db::Connection& c) { return db::reference_sources(c, promoted.subject_id); });
  if (!sources) return;
  for (const db::RefThumbSource& s : *sources) {
    if (s.id == promoted.reference_id) {
      (void)::tvl::processing::thumbnails::ensure_ref_thumb(s);
      return;
    }
  }
}

Result<std::int64_t> processing_promote_face_as_reference(
    Call& call, const contract::processing_engine_processing_promote::ProcessingPromoteFaceAsReferenceArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto detection_id = args.detection_id;
  const auto auto_evict = args.auto_evict;
  // Without the engine the recogniser model is unknown, and a reference
  // labelled with a guessed model would be compared with the wrong faces.
  const auto* engine = face::local::loader::LocalEngine::state(call.state_registry());
  if (engine == nullptr) return Error(std::string(::tvl::processing::detect::kMatchModelsLoading));
  const std::string model_id(engine->recognizer_model_id());

  const Promoted promoted =
      TRY(pool->write([&](db::Connection& c) { return promote(c, detection_id, auto_evict, model_id); }));
  if (promoted.evicted) {
    logging::info(face::kDetectTarget, "evicted alternate reference embedding {} for subject {} to free a slot",
                  *promoted.evicted, promoted.subject_id);
  }
  logging::info(face::kDetectTarget, "promoted detection {} as alternate reference embedding {}", detection_id,
                promoted.reference_id);
  make_reference_thumb(*pool, promoted);
  return promoted.reference_id;
}

}  // namespace

void register_processing_promote_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_ENGINE_PROCESSING_PROMOTE);
}

}  // namespace tvl::commands::processing
