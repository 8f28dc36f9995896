#include "processing/detect/match_decision.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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

// The subject's references together: the mean similarity of the face with
// each of them. A stranger who resembles one picture of a person rarely
// resembles all of them.
float subject_support(std::span<const float> embedding, std::int64_t subject,
                      std::span<const ReferenceEmbedding> references) {
  double sum = 0;
  std::size_t n = 0;
  for (const ReferenceEmbedding& ref : references) {
    if (ref.subject_id != subject) continue;
    sum += static_cast<double>(cosine_similarity(embedding, ref.vector));
    ++n;
  }
  return n == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(n));
}

CascadeBand band_of(MatchSource source) {
  if (source == MatchSource::AutoApproved) return CascadeBand::AdafaceDirect;
  if (source == MatchSource::Auto) return CascadeBand::Borderline;
  return CascadeBand::BelowFloor;
}

}  // namespace

bool poor_face(const FaceEvidence& e) {
  if (!e.measured) return false;
  if (!(e.side_px >= kGoodFaceSidePx) || !(e.detector_score >= kGoodDetectorScore)) return true;
  if (e.sharpness && !(*e.sharpness >= kGoodSharpness)) return true;
  return !(std::fabs(e.yaw) <= kGoodYaw);
}

float floor_in_use(const MatchContext& context) { return std::max(context.auto_threshold, context.impostor_floor); }

float bar_in_use(const MatchContext& context) {
  return std::max({floor_in_use(context), context.sure_bar, context.approve_bar});
}

const ImpostorFloor* impostor_floor_for(std::string_view model_id) {
  // tvl_face_rec_v0: 1,627 pairs of two different people in two different
  // photos among the faces of eight people (five headshots each, tight and
  // padded, and five group photos), each detected with SCRFD and embedded
  // as a job does; pairs within one photo are left out (a shared disguise or
  // light is no stranger). A normal fitted to them: mean 0.020, spread
  // 0.086 (the tight crops; the padded ones 0.016 and 0.087), highest pair
  // 0.315. Its tail at 1e-5 lies at 0.387 and at 1e-6 at 0.429 (leaving one
  // person out moves the first between 0.374 and 0.402); both rounded up.
  // The trials' outcomes played no part.
  static constexpr ImpostorFloor kFloors[] = {
      {"adaface_ir101_ft_v5", 0.39f, 0.43f,
       "its impostor tail over 1,627 cross-identity pairs of 8 people, at 1 in 100,000 and 1 in 1,000,000"},
  };
  for (const ImpostorFloor& f : kFloors) {
    if (f.model_id == model_id) return &f;
  }
  return nullptr;
}

NormalFit fit_normal(std::span<const double> values) {
  NormalFit fit;
  if (values.empty()) return fit;
  for (double v : values) fit.mean += v;
  fit.mean /= static_cast<double>(values.size());
  if (values.size() < 2) return fit;
  double var = 0;
  for (double v : values) var += (v - fit.mean) * (v - fit.mean);
  fit.spread = std::sqrt(var / static_cast<double>(values.size() - 1));
  return fit;
}

double normal_tail(double mean, double spread, double rate) {
  // z such that P(Z > z) = rate, from the complementary error function by
  // bisection (a few dozen steps).
  double lo = 0;
  double hi = 10;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    if (0.5 * std::erfc(mid / std::sqrt(2.0)) > rate) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return mean + hi * spread;
}

Calibration calibrate(std::span<const ReferenceEmbedding> references, double target) {
  Calibration out;
  // A large organization is sampled evenly: the fit needs thousands of
  // pairs, not millions, and a run or a single match waits for it.
  constexpr std::size_t kMaxReferences = 400;
  std::vector<const ReferenceEmbedding*> refs;
  const std::size_t stride = (references.size() + kMaxReferences - 1) / kMaxReferences;
  for (std::size_t i = 0; i < references.size(); i += std::max<std::size_t>(1, stride)) refs.push_back(&references[i]);
  std::vector<double> impostors;
  float genuine_low = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < refs.size(); ++i) {
    for (std::size_t j = i + 1; j < refs.size(); ++j) {
      const float s = cosine_similarity(refs[i]->vector, refs[j]->vector);
      if (!std::isfinite(s)) continue;
      if (refs[i]->subject_id == refs[j]->subject_id) {
        ++out.genuine_pairs;
        genuine_low = std::min(genuine_low, s);
      } else {
        impostors.push_back(s);
      }
    }
  }
  out.impostor_pairs = impostors.size();
  if (out.genuine_pairs > 0) out.genuine_low = genuine_low;
  if (impostors.size() < 3) return out;
  const NormalFit fit = fit_normal(impostors);
  out.impostor_mean = static_cast<float>(fit.mean);
  out.impostor_spread = static_cast<float>(fit.spread);
  out.bar = static_cast<float>(normal_tail(fit.mean, fit.spread, target));
  return out;
}

void calibrate_context(MatchContext& context, std::string_view model_id, std::string_view model_file) {
  const ImpostorFloor* measured = impostor_floor_for(model_id);
  context.impostor_floor = measured != nullptr ? measured->floor : 0.0f;
  context.sure_bar = measured != nullptr ? measured->sure : 0.0f;
  std::vector<ReferenceEmbedding> all = context.all_references;
  all.insert(all.end(), context.outsider_references.begin(), context.outsider_references.end());
  const Calibration c = calibrate(all);
  context.approve_bar = c.bar;
  const float floor = floor_in_use(context);
  const float sure = bar_in_use(context);
  std::string recogniser;
  if (!model_file.empty()) {
    recogniser = fmt::format("{} (model id {})", model_file, model_id.empty() ? "unknown" : model_id);
  } else if (!model_id.empty()) {
    recogniser = fmt::format("model id {}", model_id);
  }
  std::string sources;
  if (measured != nullptr) {
    sources = fmt::format("floor {:.3f} and sure bar {:.3f} of the recogniser {}: {}", measured->floor, measured->sure,
                          recogniser, measured->measured);
  } else {
    sources =
        fmt::format("no impostor floor measured for the recogniser{}{}", recogniser.empty() ? "" : " ", recogniser);
  }
  sources += fmt::format("; auto threshold {:.3f}", context.auto_threshold);
  if (c.bar > 0.0f) {
    sources += fmt::format("; the organization's references: {:.3f} from {} impostor and {} genuine pairs", c.bar,
                           c.impostor_pairs, c.genuine_pairs);
  } else {
    sources +=
        fmt::format("; the organization's references: {} impostor pairs, too few to calibrate", c.impostor_pairs);
  }
  if (sure > floor && context.team_color_boost) {
    context.bar_reason =
        fmt::format("{:.3f}, or {:.3f} with a worn number or kit colour confirming ({})", sure, floor, sources);
  } else if (sure > floor) {
    // The decision lets a kit colour confirm only with team colour boosting on.
    context.bar_reason = fmt::format(
        "{:.3f}, or {:.3f} with a worn number confirming — nothing else confirms while team colour boosting is off "
        "({})",
        sure, floor, sources);
  } else {
    context.bar_reason = fmt::format("{:.3f}, on the face alone ({})", sure, sources);
  }
}

void settle_photo(std::span<MatchDecision> decisions) {
  std::unordered_map<std::int64_t, int> approved;
  for (const MatchDecision& d : decisions) {
    if (d.source == MatchSource::AutoApproved && d.subject_id) ++approved[*d.subject_id];
  }
  for (MatchDecision& d : decisions) {
    if (d.source != MatchSource::AutoApproved || !d.subject_id || approved[*d.subject_id] < 2) continue;
    d.source = MatchSource::Auto;
    d.band = band_of(d.source);
    tvl::logging::info(kDetectTarget, "once per photo: subject {} approved on {} faces — all held in Review",
                       *d.subject_id, approved[*d.subject_id]);
  }
}

MatchSource classify_score(float score, const MatchContext& context) {
  if (score >= context.auto_threshold) return MatchSource::AutoApproved;
  if (score >= context.review_threshold) return MatchSource::Auto;
  return MatchSource::Unmatched;
}

MatchDecision decide_match(std::span<const float> embedding, std::optional<std::string_view> jersey_read,
                           std::optional<std::uint32_t> kit_color, const std::unordered_set<std::int64_t>& rejected,
                           const MatchContext& context, const FaceEvidence& evidence) {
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

  if (d.source == MatchSource::AutoApproved) {
    const float best = d.score.value_or(std::numeric_limits<float>::quiet_NaN());
    const float support = subject_support(embedding, *d.subject_id, context.all_references);
    const bool poor = poor_face(evidence);
    const float extra = poor ? kPoorFaceExtra : 0.0f;
    const float floor = floor_in_use(context);
    const float sure = bar_in_use(context) + extra;
    const float agree = std::max(floor, context.approve_bar) + extra;
    const bool confirmed = cues_confirm(*d.subject_id, jersey_read, kit_color, context.jersey_numbers,
                                        context.categories, context.clusters, context.team_color_boost);
    if (!(best >= floor)) {
      // Under the recogniser's impostor floor: a stranger scores this high
      // too often for any cue to name the face.
      d.source = MatchSource::Auto;
      tvl::logging::info(kDetectTarget, "evidence: subject {} scored {:.3f}, under the floor {:.3f} — held in Review",
                         *d.subject_id, best, floor);
    } else if (!confirmed && !(best >= sure && support >= agree)) {
      // On the face alone: its best reference reaches the sure bar and the
      // subject's references together reach the floor, or the bar the
      // organization's own look-alikes call for (a stranger who resembles
      // one picture of a person rarely resembles the others).
      d.source = MatchSource::Auto;
      tvl::logging::info(kDetectTarget,
                         "evidence: subject {} scored {:.3f} (best) and {:.3f} over its references, under the bars "
                         "{:.3f} and {:.3f}{} — held in Review",
                         *d.subject_id, best, support, sure, agree, poor ? " of a poor face" : "");
    }
  }

  if (d.subject_id && rejected.contains(*d.subject_id)) d.source = MatchSource::Rejected;
  d.band = band_of(d.source);
  d.match_confidence = d.score ? static_cast<double>(*d.score) : 0.0;
  return d;
}

}  // namespace tvl::processing::detect
