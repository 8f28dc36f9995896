#include "processing/detect/match_decision.h"

#include "base/logging.h"

namespace tvl::processing::detect {
namespace {

using tvl::db::CascadeBand;
using tvl::db::MatchSource;

void apply_boosts(std::vector<SubjectCandidate>& candidates, std::optional<std::string_view> jersey_read,
                  std::optional<std::uint32_t> kit_color, const MatchContext& c) {
  if (c.jersey_boost) {
    apply_jersey_boost(candidates, jersey_read, kit_color, c.jersey_numbers, c.categories, c.clusters,
                       c.auto_threshold);
  }
  if (c.team_color_boost) apply_team_color_boost(candidates, kit_color, c.categories, c.clusters, c.auto_threshold);
}

MatchSource classify_top(const std::vector<SubjectCandidate>& candidates, const MatchContext& context) {
  return candidates.empty() ? MatchSource::Unmatched : classify_score(candidates.front().score, context);
}

CascadeBand band_of(MatchSource source) {
  if (source == MatchSource::AutoApproved) return CascadeBand::AdafaceDirect;
  if (source == MatchSource::Auto) return CascadeBand::Borderline;
  return CascadeBand::BelowFloor;
}

}  // namespace

MatchSource classify_score(float score, const MatchContext& context) {
  if (score >= context.auto_threshold) return MatchSource::AutoApproved;
  if (score >= context.review_threshold) return MatchSource::Auto;
  return MatchSource::Unmatched;
}

MatchDecision decide_match(std::span<const float> embedding, std::optional<std::string_view> jersey_read,
                           std::optional<std::uint32_t> kit_color, const std::unordered_set<std::int64_t>& rejected,
                           const MatchContext& context) {
  if (jersey_read && jersey_read->empty()) jersey_read.reset();
  MatchDecision d;
  auto all = score_candidates(embedding, context.all_references);

  if (context.reference_guardrail) {
    d.shadow_computed = true;
    const auto headshots = score_candidates(embedding, context.headshot_references);
    if (!headshots.empty()) {
      d.old_subject_id = headshots.front().subject_id;
      d.old_embedding_id = headshots.front().embedding_id;
      d.old_score = headshots.front().score;
    }
    d.old_source = classify_top(headshots, context);
    if (!all.empty()) {
      d.new_subject_id = all.front().subject_id;
      d.new_score = all.front().score;
    }
    d.new_source = classify_top(all, context);
  }

  apply_boosts(all, jersey_read, kit_color, context);
  if (!all.empty()) {
    d.subject_id = all.front().subject_id;
    d.score = all.front().score;
  }
  d.source = classify_top(all, context);

  if (context.reference_guardrail && d.source == MatchSource::AutoApproved) {
    auto held = score_candidates(embedding, context.headshot_references);
    apply_boosts(held, jersey_read, kit_color, context);
    const bool stands =
        !held.empty() && held.front().score >= context.auto_threshold && held.front().subject_id == *d.subject_id;
    if (!stands) {
      float held_score = context.review_threshold;
      for (const SubjectCandidate& c : held) {
        if (c.subject_id != *d.subject_id) continue;
        if (c.score >= context.review_threshold && c.score < context.auto_threshold) held_score = c.score;
        break;
      }
      d.source = MatchSource::Auto;
      d.score = held_score;
      tvl::logging::info(kDetectTarget,
                         "ref-guardrail: held reference-driven auto (subject {}) in Review — headshots alone scored "
                         "{} (conf {:.3f})",
                         *d.subject_id, tvl::db::match_source_text(classify_top(held, context)), held_score);
    }
  }

  if (d.subject_id && rejected.contains(*d.subject_id)) d.source = MatchSource::Rejected;
  d.band = band_of(d.source);
  d.match_confidence = d.score ? static_cast<double>(*d.score) : 0.0;
  return d;
}

}  // namespace tvl::processing::detect
