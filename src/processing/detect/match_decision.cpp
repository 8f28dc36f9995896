#include "processing/detect/match_decision.h"

#include <limits>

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

// The subject against the other identities, on similarities before boosts
// (`raw` is the scope's list): recognised as someone off the roster, too
// close to another identity to approve, or clear.
enum class OpenSet { Clear, CloseCall, Outsider };

struct OpenSetVerdict {
  OpenSet verdict = OpenSet::Clear;
  float subject_score = 0.0f;
  float rival_score = 0.0f;
  std::optional<std::int64_t> outsider_id;
};

OpenSetVerdict check_open_set(std::span<const float> embedding, const std::vector<SubjectCandidate>& raw,
                              std::int64_t subject_id, const MatchContext& context) {
  OpenSetVerdict v;
  float rival = -std::numeric_limits<float>::infinity();
  bool found = false;
  for (const SubjectCandidate& c : raw) {
    if (c.subject_id == subject_id) {
      v.subject_score = c.score;
      found = true;
    } else if (c.score > rival) {
      rival = c.score;
    }
  }
  if (!found) return v;
  const auto outsiders = score_candidates(embedding, context.outsider_references);
  for (const SubjectCandidate& c : outsiders) {
    if (c.subject_id == subject_id) continue;
    if (c.score >= v.subject_score + context.identity_margin && c.score >= context.auto_threshold) {
      v.verdict = OpenSet::Outsider;
      v.rival_score = c.score;
      v.outsider_id = c.subject_id;
      return v;
    }
    if (c.score > rival) rival = c.score;
    break;
  }
  v.rival_score = rival;
  // NaN scores never pass as a clear lead.
  if (!(v.subject_score - rival >= context.identity_margin)) v.verdict = OpenSet::CloseCall;
  return v;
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

  const std::vector<SubjectCandidate> raw = all;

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

  if (d.source == MatchSource::AutoApproved || d.source == MatchSource::Auto) {
    const OpenSetVerdict open = check_open_set(embedding, raw, *d.subject_id, context);
    if (open.verdict == OpenSet::Outsider) {
      // Recognised as someone off the roster: not this subject, and not worth a review.
      d.source = MatchSource::Unmatched;
      tvl::logging::info(kDetectTarget,
                         "open-set: face resembles subject {} off the roster ({:.3f}) more than subject {} ({:.3f}) "
                         "— left unmatched",
                         *open.outsider_id, open.rival_score, *d.subject_id, open.subject_score);
    } else if (open.verdict == OpenSet::CloseCall && d.source == MatchSource::AutoApproved) {
      d.source = MatchSource::Auto;
      tvl::logging::info(kDetectTarget,
                         "open-set: subject {} ({:.3f}) leads the next identity ({:.3f}) by less than {:.2f} — held "
                         "in Review",
                         *d.subject_id, open.subject_score, open.rival_score, context.identity_margin);
    }
  }

  if (d.subject_id && rejected.contains(*d.subject_id)) d.source = MatchSource::Rejected;
  d.band = band_of(d.source);
  d.match_confidence = d.score ? static_cast<double>(*d.score) : 0.0;
  return d;
}

}  // namespace tvl::processing::detect
