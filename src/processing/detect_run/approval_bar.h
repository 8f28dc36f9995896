// The automatic approval bar, as the engine status names it: the references
// and decision settings a job's run uses, the bar a job's run or an
// organization's headshot indexing calibrates, and the bar of whichever of
// the two came last, computed again from the stored references at start-up.
// Reads the catalog through the pool; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/detect_thresholds.h"
#include "db/pool.h"
#include "processing/detect/match_decision.h"

namespace tvl::processing::detect {

// The recogniser whose embeddings the references carry.
struct RecogniserName {
  std::string_view model_id;
  std::string_view file;  // the model file it was loaded from; empty when unknown
};

// The references a run of the job matches against: its scope ("job" or
// "global"), the scope's references (and, with the reference guardrail on,
// the headshots among them) and those of the people the scope leaves out.
struct JobReferences {
  std::string scope;
  bool guardrail = false;
  std::vector<ReferenceEmbedding> all;
  std::vector<ReferenceEmbedding> headshots;
  std::vector<ReferenceEmbedding> outsiders;
};
tvl::Result<JobReferences> load_job_references(tvl::db::DbPool& pool, std::int64_t job_id, std::string_view model_id);

// The decision settings of every run of a job: its thresholds, jersey
// boosting on, team colour boosting off (a run gives the decision no kit
// colour), and the guardrail when on.
void set_job_decision(MatchContext& context, const tvl::db::AutoThresholds& thresholds, bool guardrail);

// The bar a run of the job calibrates, as its log and the status name it.
tvl::Result<std::string> job_approval_bar(tvl::db::DbPool& pool, std::int64_t job_id, RecogniserName recogniser);

// The bar an organization's references call for after indexing the
// headshots of `subject_ids` (the organization's other people count too),
// ending in "(organization {id})"; none when they cannot be read.
std::optional<std::string> organization_approval_bar(tvl::db::DbPool& pool, std::int64_t organization_id,
                                                     std::span<const std::int64_t> subject_ids,
                                                     RecogniserName recogniser);

// The bar of the later of the last run's job and the last indexed
// reference, computed again from the stored references; none when neither
// exists or its references cannot be read.
std::optional<std::string> restored_approval_bar(tvl::db::DbPool& pool, RecogniserName recogniser);

}  // namespace tvl::processing::detect
