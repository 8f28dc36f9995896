/*
 * Weighs a jersey number and a kit colour as evidence about who a face is, either as a yes or no
 * for one subject or as small additions to candidate scores. All of it rests on one colour cost,
 * found by going from subject to category to that category's clusters. An unknown cost never
 * counts as a contradiction. The boosts expect a list already sorted highest first, because they
 * read the front as the top score, and they restore that order after changing scores.
 */
#include "processing/detect/boosts.h"

#include <algorithm>
#include <span>

#include "processing/detect/color.h"

namespace tvl::processing::detect {
namespace {

constexpr float kJerseyBoost = 0.15f;
constexpr float kBelowAuto = 0.001f;
constexpr float kColorBoost = 0.04f;
// In the units of cluster_score: colour distance plus a penalty for few samples. A cluster with
// five samples already costs 75 before any colour difference.
constexpr float kContradiction = 200.0f;

// The least cluster cost of the kit colour against the subject's category,
// or nothing when the subject has no category or the category no cluster.
std::optional<float> category_cost(std::uint32_t kit, std::int64_t subject, const SubjectCategories& categories,
                                   const CategoryClusters& clusters) {
  const auto category = categories.find(subject);
  if (category == categories.end()) return std::nullopt;
  const auto found = clusters.find(category->second);
  if (found == clusters.end()) return std::nullopt;
  // An empty cluster list also gives nothing here.
  return cluster_score(kit, std::span<const ColorCluster>(found->second));
}

}  // namespace

bool cues_confirm(std::int64_t subject, std::optional<std::string_view> jersey_read,
                  std::optional<std::uint32_t> kit_color, const SubjectJerseyNumbers& jersey_numbers,
                  const SubjectCategories& categories, const CategoryClusters& clusters, bool colour_confirms) {
  std::optional<float> cost;
  if (kit_color) cost = category_cost(*kit_color, subject, categories, clusters);
  // Tested before the number, so a contradicting kit colour overrules a matching jersey, and it
  // does so even when colour_confirms is false.
  if (cost && !(*cost < kContradiction)) return false;
  if (jersey_read && !jersey_read->empty()) {
    const auto worn = jersey_numbers.find(subject);
    if (worn != jersey_numbers.end() && worn->second == *jersey_read) return true;
  }
  // Confirming needs a cost below 100. From there up to 200 the colour neither confirms nor
  // contradicts.
  return colour_confirms && cost && *cost < kContradiction / 2;
}

void apply_jersey_boost(std::vector<SubjectCandidate>& candidates, std::optional<std::string_view> jersey_read,
                        std::optional<std::uint32_t> kit_color, const SubjectJerseyNumbers& jersey_numbers,
                        const SubjectCategories& categories, const CategoryClusters& clusters, float auto_threshold) {
  if (!jersey_read || jersey_read->empty() || candidates.empty()) return;
  // A top score at or above the threshold needs no help, so the whole list is left alone.
  if (!(candidates.front().score < auto_threshold) || jersey_numbers.empty()) return;
  // Without colour data the number counts on its own, with no veto.
  const bool check_color = kit_color && !categories.empty() && !clusters.empty();
  bool boosted = false;
  for (SubjectCandidate& c : candidates) {
    const auto worn = jersey_numbers.find(c.subject_id);
    if (worn == jersey_numbers.end() || worn->second != *jersey_read) continue;
    if (check_color) {
      const auto cost = category_cost(*kit_color, c.subject_id, categories, clusters);
      // The kit contradicts the number.
      if (cost && !(*cost < kContradiction)) continue;
    }
    // With a threshold of 0.65, a score of 0.40 becomes 0.55, while 0.55 stops at 0.649 instead of
    // reaching 0.70. The number alone therefore cannot carry a candidate to the threshold.
    c.score = std::min(c.score + kJerseyBoost, auto_threshold - kBelowAuto);
    boosted = true;
  }
  if (boosted && candidates.size() > 1) sort_candidates(candidates);
}

void apply_team_color_boost(std::vector<SubjectCandidate>& candidates, std::optional<std::uint32_t> kit_color,
                            const SubjectCategories& categories, const CategoryClusters& clusters,
                            float auto_threshold) {
  if (!kit_color || candidates.empty() || clusters.empty()) return;
  if (!(candidates.front().score < auto_threshold) || categories.empty()) return;
  bool boosted = false;
  for (SubjectCandidate& c : candidates) {
    const auto cost = category_cost(*kit_color, c.subject_id, categories, clusters);
    // Unlike in the jersey boost, a candidate with no known cost gets nothing here, since the
    // colour is the only evidence.
    if (!cost || !(*cost < kContradiction)) continue;
    // The gain shrinks linearly with the cost: 0 gives the full 0.04, 50 gives 0.03, and it nears
    // zero towards 200.
    c.score += kColorBoost * (1.0f - *cost / kContradiction);
    boosted = true;
  }
  if (boosted && candidates.size() > 1) sort_candidates(candidates);
}

}  // namespace tvl::processing::detect
