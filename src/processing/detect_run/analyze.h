// The photo analysis of the detection run and of single-photo matching: the
// engine check, then the face pipeline over the photo on the runtime's
// blocking pool, never on a command thread. The analysis writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/detect_run_store.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "processing/detect/admission.h"
#include "processing/detect/candidates.h"
#include "processing/detect/jersey_wearers.h"
#include "processing/detect/match_decision.h"

namespace tvl::processing::detect {

inline constexpr std::string_view kEngineUnavailable =
    "local engine unavailable — detection requires the on-device models";

// The body run on a blocking worker: reads the whole file and analyses it.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_blocking(
    tvl::face::local::loader::LocalEngine& engine, const std::string& path, bool skip_jersey);

// The body with the callers' texts: the engine message, "local detect failed
// for {path}: {message}", or "local detect worker panicked: {what}" for an
// exception. A photo the decoder cannot read (RAW, HEIC, TIFF …) is read
// through its cached browse preview, made and recorded in `pool` when
// missing; when that fails the photo itself is tried. Never throws.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_guarded(
    tvl::db::DbPool& pool, tvl::face::local::loader::LocalEngine* engine, bool engine_ready, const std::string& path,
    bool skip_jersey);

// The same on the blocking pool; the caller waits for it.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_local(
    tvl::db::DbPool& pool, tvl::face::local::loader::LocalEngine* engine, bool engine_ready, const std::string& path,
    bool skip_jersey);

// What the decision's callers take from an analysis: the gate inputs of
// each face and the photo's readings, in analysis order.
std::vector<FaceForAdmission> admission_inputs(const tvl::face::local::pipeline::LocalAnalysis& analysis);
std::vector<JerseyReading> jersey_readings(const tvl::face::local::pipeline::LocalAnalysis& analysis);
// The face's size, detector score, sharpness and pose for the decision.
FaceEvidence face_evidence(const tvl::face::local::pipeline::LocalFace& face);

// Decodes stored references in row order; the non-alternates are also
// appended to `headshots` when given. A value that does not decode fails
// with "embedding {id} for subject {subject} is corrupt: {why}".
// The outsiders of the open-set check, decoded; one that does not decode
// is left out with a warning, since it only weakens that check.
std::vector<ReferenceEmbedding> decode_outsider_references(std::span<const tvl::db::ScopedReferenceRow> rows);
tvl::Result<std::vector<ReferenceEmbedding>> decode_references(std::span<const tvl::db::ScopedReferenceRow> rows,
                                                               std::vector<ReferenceEmbedding>* headshots);

}  // namespace tvl::processing::detect
