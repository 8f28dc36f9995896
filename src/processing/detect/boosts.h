// The two score boosts of the match decision, applied to a candidate list
// in place (and re-sorted) while its top score is below the auto threshold:
// a jersey number read below the face that a candidate wears (vetoed when
// the face's kit colour contradicts the candidate's team), and a fit of the
// kit colour with a candidate's team colours. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "processing/detect/candidates.h"
#include "processing/detect/pick_by_color.h"

namespace tvl::processing::detect {

using SubjectJerseyNumbers = std::unordered_map<std::int64_t, std::string>;

// Each candidate wearing exactly the read number gains 0.15, capped just
// under the auto threshold, unless the kit colour costs 200 or more against
// the candidate's category clusters.
void apply_jersey_boost(std::vector<SubjectCandidate>& candidates, std::optional<std::string_view> jersey_read,
                        std::optional<std::uint32_t> kit_color, const SubjectJerseyNumbers& jersey_numbers,
                        const SubjectCategories& categories, const CategoryClusters& clusters, float auto_threshold);

// Each candidate whose category clusters cost c < 200 against the kit
// colour gains 0.04 * (1 - c / 200), without a cap.
void apply_team_color_boost(std::vector<SubjectCandidate>& candidates, std::optional<std::uint32_t> kit_color,
                            const SubjectCategories& categories, const CategoryClusters& clusters,
                            float auto_threshold);

// Whether the face's other cues confirm `subject`: the number read below the
// face is the one it wears, or (only when `colour_confirms`, team colour
// boosting being on) the kit colour fits its team well (half the
// contradiction cost); and the kit colour does not contradict either.
bool cues_confirm(std::int64_t subject, std::optional<std::string_view> jersey_read,
                  std::optional<std::uint32_t> kit_color, const SubjectJerseyNumbers& jersey_numbers,
                  const SubjectCategories& categories, const CategoryClusters& clusters, bool colour_confirms);

}  // namespace tvl::processing::detect
