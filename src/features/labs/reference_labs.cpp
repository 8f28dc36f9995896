/*
 * Answers the reference-learning commands from the database and registers them together with the
 * calibration commands. The report sets two matchers' results for one job side by side, as logged
 * in match_shadow_log, and adds figures on subjects that have alternate references. The
 * eligibility command judges detections one by one against a recogniser version. The two treat
 * errors differently: a failed query ends the report, while a detection that can't be judged comes
 * back as ineligible with a reason.
 */
#include <string>
#include <vector>

#include "contract/features/labs/records.h"
#include "db/match_settings.h"
#include "db/pool.h"
#include "features/labs/calibration.h"
#include "features/labs/labs_commands.h"
#include "processing/detect/reference_eligibility.h"

#ifdef TVL_HAVE_FACE_ENGINE
#include "contract/features/labs/reference_labs.commands.h"
#include "face/local/local_engine.h"
#endif

namespace tvl::features::labs {
namespace {

// The recogniser version references are judged against without an engine.
constexpr std::string_view kDefaultModelVersion = "adaface_ir101_ft_v2";

Result<features::labs::LabsStatus> labs_status(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return LabsStatus{.references_v2 = pool->write([](db::Connection& c) { return db::read_references_v2_enabled(c); })};
}

// The statement must use ?1 for the job and return the count in its first column. A missing row or
// a NULL gives 0, while a query error is passed to the caller.
Result<std::int64_t> count(db::Connection& c, std::string_view sql, std::int64_t job_id) {
  auto row = TRY(c.query_row(sql, {job_id}));
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<LabsReferenceReport> reference_report(db::Connection& c, std::int64_t job_id, bool enabled) {
  LabsReferenceReport report;
  report.job_id = job_id;
  report.labs_enabled = enabled;
  const auto faces = TRY(count(c, "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1", job_id));
  const auto agree = TRY(count(c, "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND agree = 1", job_id));
  report.faces_scored = faces;
  report.agree = agree;
  // Derived by subtraction, so agree and disagree add up to faces_scored. The three counts that
  // follow look at sources and subjects, not at the agree column.
  report.disagree = faces - agree;
  report.old_only = TRY(count(c,
                              "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND old_source != 'unmatched' "
                              "AND new_source = 'unmatched'",
                              job_id));
  report.new_only = TRY(count(c,
                              "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND new_source != 'unmatched' "
                              "AND old_source = 'unmatched'",
                              job_id));
  // Both sides found a subject, but not the same one. A NULL subject id on either side makes the
  // comparison NULL, so such a row isn't counted.
  report.subject_changed = TRY(count(c,
                                     "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND old_source != "
                                     "'unmatched' AND new_source != 'unmatched' AND old_subject_id != new_subject_id",
                                     job_id));
  // Lists the widest score gaps first, with a missing score taken as 0: 0.82 against NULL is a gap
  // of 0.82 and comes before 0.70 against 0.55. The LEFT JOINs keep rows without an old or a new
  // subject, whose name is then empty, while a row whose photo is gone from job_photos drops out.
  // The list ends at 100, so it can be shorter than the disagree count.
  for (const auto& r : TRY(c.query(
           "SELECT msl.detection_id, jp.file_path, s_old.display_name, msl.old_score, msl.old_source, "
           "s_new.display_name, msl.new_score, msl.new_source FROM match_shadow_log msl JOIN job_photos jp ON jp.id = "
           "msl.photo_id LEFT JOIN subjects s_old ON s_old.id = msl.old_subject_id LEFT JOIN subjects s_new ON "
           "s_new.id = msl.new_subject_id WHERE msl.job_id = ?1 AND msl.agree = 0 ORDER BY "
           "ABS(COALESCE(msl.old_score, 0) - COALESCE(msl.new_score, 0)) DESC LIMIT 100",
           {job_id}))) {
    // The positions follow the SELECT list above; a column added or moved there must be changed
    // here as well.
    report.disagreements.push_back(ReferenceDisagreement{
        .detection_id = r.int_at(0),
        .photo_path = r.text_at(1).value_or(""),
        .old_subject_name = r.text_at(2),
        .old_score = r.real_at(3),
        .old_source = r.text_at(4),
        .new_subject_name = r.text_at(5),
        .new_score = r.real_at(6),
        .new_source = r.text_at(7),
    });
  }
  // Embeddings whose source path starts with alternate: count as alternates and the others as
  // headshots. COALESCE matters for a NULL path, which would otherwise match neither LIKE nor NOT
  // LIKE and go uncounted. The wins are subqueries so that the join to the embeddings can't
  // multiply them: 10 wins stay 10 for a subject with five embeddings. HAVING leaves out subjects
  // without alternates, and ORDER BY 4 sorts by the alternates column.
  for (const auto& r : TRY(c.query(
           "SELECT s.id, s.display_name, SUM(CASE WHEN COALESCE(fe.source_image_path, '') NOT LIKE 'alternate:%' THEN "
           "1 ELSE 0 END), SUM(CASE WHEN COALESCE(fe.source_image_path, '') LIKE 'alternate:%' THEN 1 ELSE 0 END), "
           "(SELECT COUNT(*) FROM match_shadow_log m WHERE m.job_id = ?1 AND m.old_subject_id = s.id AND "
           "m.old_source != 'unmatched'), (SELECT COUNT(*) FROM match_shadow_log m WHERE m.job_id = ?1 AND "
           "m.new_subject_id = s.id AND m.new_source != 'unmatched') FROM subjects s JOIN face_embeddings fe ON "
           "fe.subject_id = s.id GROUP BY s.id, s.display_name HAVING SUM(CASE WHEN COALESCE(fe.source_image_path, "
           "'') LIKE 'alternate:%' THEN 1 ELSE 0 END) > 0 ORDER BY 4 DESC",
           {job_id}))) {
    report.reference_subjects.push_back(ReferenceSubjectStats{
        .subject_id = r.int_at(0).value_or(0),
        .display_name = r.text_at(1).value_or(""),
        .headshots = r.int_at(2).value_or(0),
        .alternates = r.int_at(3).value_or(0),
        .old_wins = r.int_at(4).value_or(0),
        .new_wins = r.int_at(5).value_or(0),
    });
  }
  return report;
}

Result<features::labs::LabsReferenceReport> labs_reference_report(
    Call& call, const contract::labs_reference_labs::LabsReferenceReportArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // The setting is only copied into the report; the figures are gathered whether it is on or off.
  const bool enabled = pool->write([](db::Connection& c) { return db::read_references_v2_enabled(c); });
  return TRY(pool->write([&](db::Connection& c) { return reference_report(c, job_id, enabled); }));
}

std::string model_version(const Call& call) {
#ifdef TVL_HAVE_FACE_ENGINE
  // A build with the face engine can still have no engine in its state; it then falls through to
  // the default version.
  if (const auto* engine = face::local::loader::LocalEngine::state(call.state_registry())) {
    return std::string(engine->recognizer_model_id());
  }
#else
  (void)call;
#endif
  return std::string(kDefaultModelVersion);
}

// Eligible follows from the absence of a reason, so the two fields can't contradict each other.
ReferenceEligibility eligibility(std::int64_t id, std::optional<std::string> reason) {
  return ReferenceEligibility{.detection_id = id, .eligible = !reason.has_value(), .reason = std::move(reason)};
}

ReferenceEligibility judge_detection(db::Connection& c, std::int64_t id, std::string_view version) {
  auto row = c.query_row("SELECT matched_subject_id, embedding FROM face_detections WHERE id = ?1", {id});
  const db::Blob* blob = row.ok() && *row ? (**row)[1].as_blob() : nullptr;
  // A failed query, an unknown detection, a missing embedding and a missing subject all end in
  // this one answer, so its text doesn't prove that the detection exists.
  if (blob == nullptr || !(**row).int_at(0)) return eligibility(id, "No matched subject");
  const std::int64_t subject = *(**row).int_at(0);
  // The path is the key under which a detection is looked up as a reference: detection 17 is
  // alternate:detection_id=17. It shares the alternate: prefix that the report counts by, so the
  // spellings must change together.
  auto existing = c.query_row("SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path = ?2",
                              {subject, "alternate:detection_id=" + std::to_string(id)});
  if (existing.ok() && *existing) return eligibility(id, "Already a reference");
  return eligibility(id, reference_eligibility_message(c, subject, *blob, version));
}

Result<std::vector<features::labs::ReferenceEligibility>> labs_reference_eligibility(
    Call& call, const contract::labs_reference_labs::LabsReferenceEligibilityArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto ids = args.detection_ids;
  const std::string version = model_version(call);
  return pool->write([&](db::Connection& c) {
    std::vector<ReferenceEligibility> out;
    // One answer per requested id, in the order of the request, with repeated ids answered again.
    for (const auto id : ids) out.push_back(judge_detection(c, id, version));
    return out;
  });
}

}  // namespace

std::optional<std::string> reference_eligibility_message(db::Connection& conn, std::int64_t subject_id,
                                                         std::span<const std::uint8_t> embedding,
                                                         std::string_view model_version) {
  auto verdict = ::tvl::processing::detect::judge_reference_candidate(conn, subject_id, embedding, model_version);
  // A judgement that fails blocks the face just as a refusal does; the caller sees only a text and
  // can't tell the two apart.
  if (!verdict) return verdict.error().message();
  return ::tvl::processing::detect::verdict_refusal_text(*verdict);
}

void register_labs_commands(CommandTable& table) {
  table.add_all(calibration_commands());
  table.add_all(TVL_COMMANDS_LABS_REFERENCE_LABS);
}

}  // namespace tvl::features::labs
