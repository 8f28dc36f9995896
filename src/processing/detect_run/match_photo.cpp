/*
 * Matches the faces of one photo against the references of the given subjects and returns
 * proposals as candidates. A MatchContext is filled first, with thresholds, references, outsiders
 * and jersey numbers; the file is then analysed and each admitted face gets a decision from that
 * context. settle_photo revises those decisions as a group before the jersey readings are
 * resolved, since that step depends on the settled decisions and the face boxes. Candidates, boxes
 * and decisions grow in step, so one index addresses all three until the jersey rows are appended.
 */
#include "processing/detect_run/match_photo.h"

#include <set>
#include <unordered_map>

#include "base/logging.h"
#include "contract/processing/detect_run/records.h"
#include "db/detect_run_store.h"
#include "db/detect_thresholds.h"
#include "db/match_settings.h"
#include "db/match_store.h"
#include "face/engine_status.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "processing/detect/admission.h"
#include "processing/detect/jersey_wearers.h"
#include "processing/detect/match_decision.h"
#include "processing/detect_run/analyze.h"

namespace tvl::processing::detect {

using tvl::Error;
using tvl::Result;
using tvl::db::Connection;
using tvl::face::local::loader::LocalEngine;

// A failed store read, reference decode or analysis ends the call with an error. A photo with no
// admitted face and no jersey reading is a success with an empty candidate list.
Result<MatchPhotoResult> match_photo(const tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                     const std::string& file_path, std::span<const std::int64_t> subject_ids,
                                     const std::optional<std::string>& confidence_level) {
  LocalEngine* engine = LocalEngine::state(state);
  if (engine == nullptr) return Error(tvl::face::engine_unavailable_text(state, kMatchModelsLoading));

  MatchContext context;
  // The view points into confidence_level, which outlives the call below. An absent level is
  // passed on as absent.
  std::optional<std::string_view> level;
  if (confidence_level) level = *confidence_level;
  const auto thresholds = pool.write([&](Connection& c) { return tvl::db::read_auto_thresholds(c, level); });
  context.auto_threshold = thresholds.auto_approve;
  context.review_threshold = thresholds.match;
  context.jersey_boost = true;
  context.team_color_boost = false;
  const AdmissionSettings admission = pool.write([](Connection& c) { return read_admission_settings(c); });
  // Both reference loads and the calibration get this one id, because embeddings of different
  // recognisers cannot be compared.
  const std::string model_id(engine->recognizer_model_id());
  const bool guardrail = pool.write([](Connection& c) { return tvl::db::read_references_v2_enabled(c); });
  context.reference_guardrail = guardrail;

  auto rows =
      pool.write([&](Connection& c) { return tvl::db::load_subjects_references(c, subject_ids, model_id, guardrail); });
  if (!rows) return Error(rows.error().message());
  // One call fills two parts of the context: the returned references and, through the pointer,
  // headshot_references.
  context.all_references = TRY(decode_references(*rows, &context.headshot_references));
  auto outsiders = pool.write(
      [&](Connection& c) { return tvl::db::load_subjects_outsider_references(c, subject_ids, model_id, guardrail); });
  if (!outsiders) return Error(outsiders.error().message());
  context.outsider_references = decode_outsider_references(*outsiders);
  // Calibration comes after both reference sets are in the context and before bar_reason is handed
  // to the engine status, which may not be registered.
  calibrate_context(context, model_id, engine->recognizer_path().filename().string());
  if (auto* status = tvl::face::EngineStatus::state(state)) status->approval_bar(context.bar_reason);
  // A subject can have several references, so the set counts people: references of subjects 7, 7
  // and 9 give a roster_size of 2. Subjects without a reference are not counted.
  std::set<std::int64_t> roster;
  for (const auto& ref : context.all_references) roster.insert(ref.subject_id);

  auto numbers = pool.write([&](Connection& c) { return tvl::db::load_subjects_jersey_numbers(c, subject_ids); });
  if (!numbers) return Error(numbers.error().message());
  for (const auto& [subject, number] : *numbers) context.jersey_numbers[subject] = number;

  MatchPhotoResult result;
  result.file_path = file_path;
  result.roster_size = roster.size();
  tvl::logging::info(kDetectTarget, "match_photo: {} — roster_size={} jersey_known={} labs_refs={}", file_path,
                     context.all_references.size(), context.jersey_numbers.size(), guardrail);

  // The rejected set takes part in the decisions and in the jersey resolution, while the tagged
  // set only sets a flag on the candidates.
  auto tags = pool.write([&](Connection& c) { return tvl::db::photo_tag_sets(c, file_path); });
  if (!tags) return Error(tags.error().message());

  auto analysis = analyze_photo_local(pool, LocalEngine::state(state), true, file_path, false);
  if (!analysis) return Error(analysis.error().message());
  result.faces_detected = analysis->faces.size();

  const std::vector<FaceForAdmission> gates = admission_inputs(*analysis);
  std::vector<MatchDecision> decisions;
  std::vector<Box> boxes;
  // The admitted indexes point into analysis->faces and are kept as face_index. With five faces of
  // which 0 and 3 are admitted, candidates 0 and 1 carry face_index 0 and 3, faces_detected is 5
  // and faces_scored is 2.
  for (std::size_t index : admitted_faces(gates, admission)) {
    const auto& face = analysis->faces[index];
    std::optional<std::string_view> number;
    if (face.jersey_number) number = *face.jersey_number;
    MatchDecision d = decide_match(face.embedding, number, std::nullopt, tags->rejected, context, face_evidence(face));
    MatchCandidate c;
    c.face_index = index;
    c.bbox_x = face.x;
    c.bbox_y = face.y;
    c.bbox_w = face.w;
    c.bbox_h = face.h;
    c.quality = face.score;
    c.ocr_number = face.jersey_number;
    c.matched_subject_id = d.subject_id;
    if (d.score) c.match_confidence = static_cast<double>(*d.score);
    c.match_source = tvl::db::match_source_text(d.source);
    c.cascade_band = tvl::db::cascade_band_text(d.band);
    if (d.subject_id) {
      c.already_tagged = tags->tagged.contains(*d.subject_id);
      c.rejected = tags->rejected.contains(*d.subject_id);
    }
    result.candidates.push_back(std::move(c));
    boxes.push_back({face.x, face.y, face.w, face.h});
    decisions.push_back(std::move(d));
  }
  // One person is once in a photo; the settled decisions replace the first ones.
  settle_photo(decisions);
  // The loop pairs by position, so it relies on settle_photo keeping the number and order of the
  // decisions.
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    result.candidates[i].match_source = tvl::db::match_source_text(decisions[i].source);
    result.candidates[i].cascade_band = tvl::db::cascade_band_text(decisions[i].band);
  }
  // Taken before the jersey rows are appended, so it counts faces only.
  result.faces_scored = result.candidates.size();

  if (analysis->jersey_reads.empty()) return result;
  auto wearer_rows = pool.write([&](Connection& c) { return tvl::db::load_subjects_jersey_wearers(c, subject_ids); });
  if (!wearer_rows) return Error(wearer_rows.error().message());
  const WearersByNumber wearers = group_jersey_wearers(*wearer_rows);
  const float noise_floor = pool.write([](Connection& c) { return tvl::db::read_candidate_noise_floor(c); });
  const bool owned = face_match_owns_photo(decisions, noise_floor);
  const std::vector<JerseyReading> readings = jersey_readings(*analysis);
  // The engine is looked up again after the analysis; if there is none now, the body height factor
  // for SCRFD is used.
  const LocalEngine* now = LocalEngine::state(state);
  const double body_height = body_height_factor(now == nullptr || now->detector_is_scrfd());
  const JerseyResolution resolution =
      resolve_jersey_wearers(readings, boxes, owned, body_height, wearers, tags->rejected, true);
  for (const auto& line : resolution.reasons) {
    tvl::logging::info(kDetectTarget, "match_photo jersey-only: {}: {}", file_path, line);
  }
  // Jersey rows have no face, so their indexes continue after the detected ones. With three faces
  // and two hits of two and one candidates, the rows get 3, 4 and 5.
  std::uint64_t index = result.faces_detected;
  for (const JerseyHit& hit : resolution.hits) {
    // A number worn by several subjects gives one row each, with the same box and number.
    // match_confidence stays empty, as no face was compared.
    for (std::int64_t subject : hit.candidates) {
      MatchCandidate c;
      c.face_index = index++;
      c.bbox_x = hit.box.x;
      c.bbox_y = hit.box.y;
      c.bbox_w = hit.box.w;
      c.bbox_h = hit.box.h;
      c.quality = hit.confidence;
      c.ocr_number = hit.number;
      c.matched_subject_id = subject;
      c.match_source = "ocr_only";
      c.cascade_band = "jersey_only";
      c.already_tagged = tags->tagged.contains(subject);
      result.candidates.push_back(std::move(c));
    }
  }
  return result;
}

}  // namespace tvl::processing::detect
