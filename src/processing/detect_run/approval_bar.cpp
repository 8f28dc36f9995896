/*
 * Reads reference embeddings from the catalog, puts them with the decision thresholds into a
 * MatchContext, and returns the bar text calibrate_context leaves in bar_reason. The job path goes
 * through load_job_references and set_job_decision, the organization path loads its rows itself,
 * and restored_approval_bar picks between them by comparing timestamps. References and thresholds
 * go into the context before calibration, and bar_reason is read only afterwards. No state is kept
 * between calls, so a repeated call reads the references again.
 */
#include "processing/detect_run/approval_bar.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "db/detect_run_store.h"
#include "db/match_settings.h"
#include "processing/detect_run/analyze.h"

namespace tvl::processing::detect {

using tvl::Error;
using tvl::Result;
using tvl::db::Connection;

// Scope and guardrail are read first because both reference queries take them as arguments. A
// reference that does not decode fails the whole load, while a bad outsider row only drops out of
// its list.
Result<JobReferences> load_job_references(tvl::db::DbPool& pool, std::int64_t job_id, std::string_view model_id) {
  JobReferences out;
  out.scope = pool.write([&](Connection& c) { return tvl::db::read_match_scope(c, job_id); });
  // Only the exact text "global" widens the scope; any other value is handled as the job's own.
  const bool global = out.scope == "global";
  out.guardrail = pool.write([](Connection& c) { return tvl::db::read_references_v2_enabled(c); });
  const auto rows = pool.write(
      [&](Connection& c) { return tvl::db::load_scope_references(c, global, job_id, model_id, out.guardrail); });
  if (!rows) return Error(rows.error().message());
  // With the guardrail off, headshots stays empty, which means they were not collected, not that
  // the scope has none.
  out.all = TRY(decode_references(*rows, out.guardrail ? &out.headshots : nullptr));
  const auto outsiders = pool.write(
      [&](Connection& c) { return tvl::db::load_outsider_references(c, global, job_id, model_id, out.guardrail); });
  if (!outsiders) return Error(outsiders.error().message());
  out.outsiders = decode_outsider_references(*outsiders);
  return out;
}

void set_job_decision(MatchContext& context, const tvl::db::AutoThresholds& thresholds, bool guardrail) {
  context.auto_threshold = thresholds.auto_approve;
  context.review_threshold = thresholds.match;
  context.jersey_boost = true;
  context.team_color_boost = false;
  context.reference_guardrail = guardrail;
}

Result<std::string> job_approval_bar(tvl::db::DbPool& pool, std::int64_t job_id, RecogniserName recogniser) {
  const auto thresholds = pool.write([&](Connection& c) { return tvl::db::job_cascade_thresholds(c, job_id); });
  JobReferences refs = TRY(load_job_references(pool, job_id, recogniser.model_id));
  MatchContext context;
  context.all_references = std::move(refs.all);
  context.outsider_references = std::move(refs.outsiders);
  // The moves above take only the two vectors, so refs.guardrail is still valid here.
  set_job_decision(context, thresholds, refs.guardrail);
  calibrate_context(context, recogniser.model_id, recogniser.file);
  return context.bar_reason;
}

std::optional<std::string> organization_approval_bar(tvl::db::DbPool& pool, std::int64_t organization_id,
                                                     std::span<const std::int64_t> subject_ids,
                                                     RecogniserName recogniser) {
  // A batch that created nobody passes no ids and gets no bar, so its caller leaves the engine
  // status as it was.
  if (subject_ids.empty()) return std::nullopt;
  auto own = pool.write(
      [&](Connection& c) { return tvl::db::load_subjects_references(c, subject_ids, recogniser.model_id, false); });
  auto others = pool.write([&](Connection& c) {
    return tvl::db::load_subjects_outsider_references(c, subject_ids, recogniser.model_id, false);
  });
  if (!own || !others) return std::nullopt;
  MatchContext context;
  auto decoded = decode_references(*own, nullptr);
  if (!decoded) return std::nullopt;
  context.all_references = std::move(decoded).value();
  context.outsider_references = decode_outsider_references(*others);
  // No job is named here, and only the automatic threshold is taken; the context's other decision
  // settings keep their defaults because set_job_decision is not called.
  context.auto_threshold =
      pool.write([](Connection& c) { return tvl::db::read_auto_thresholds(c, std::nullopt); }).auto_approve;
  calibrate_context(context, recogniser.model_id, recogniser.file);
  return fmt::format("{} (organization {})", context.bar_reason, organization_id);
}

std::optional<std::string> restored_approval_bar(tvl::db::DbPool& pool, RecogniserName recogniser) {
  auto job = pool.read([](Connection& c) { return tvl::db::last_run_job(c); });
  auto reference = pool.read([&](Connection& c) { return tvl::db::last_reference(c, recogniser.model_id); });
  // This tests whether the reads worked; a read that worked but found nothing is an empty
  // optional, handled below. If both reads failed, only the job's error is logged.
  if (!job || !reference) {
    const auto& failed = !job ? job.error() : reference.error();
    tvl::logging::warn(kDetectTarget, "approval bar: the last run and references could not be read: {}", failed.full());
    return std::nullopt;
  }
  // Indexing after the last run set the bar last; at the same second the run counts.
  if (*reference && (!*job || (*reference)->at > (*job)->at)) {
    // With the reference at 1001 and the job at 1000 this branch is taken; at 1000 and 1000 it is
    // not. The span points at this local, which outlives the call.
    const std::int64_t subject = (*reference)->subject_id;
    return organization_approval_bar(pool, (*reference)->organization_id, std::span(&subject, 1), recogniser);
  }
  // Reached without a job only when there is no reference either, since a reference without a job
  // was taken above.
  if (!*job) return std::nullopt;
  auto bar = job_approval_bar(pool, (*job)->job_id, recogniser);
  if (!bar) {
    tvl::logging::warn(kDetectTarget, "approval bar: job {}'s references could not be read: {}", (*job)->job_id,
                       bar.error().full());
    return std::nullopt;
  }
  return std::move(bar).value();
}

}  // namespace tvl::processing::detect
