// Jersey wearer resolution: which of a photo's jersey number readings belong
// to a player in the picture, the subjects in scope who wear each such
// number, and one reason line per step for the log. It runs after the match
// decisions of the photo's faces and does nothing when a face match owns the
// photo. Pure; any thread, over a wearers map shared by the photos of a job.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/match_store.h"
#include "processing/detect/match_decision.h"

namespace tvl::processing::detect {

// A box in fractions of the photo: top-left corner, width, height.
struct Box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct JerseyWearer {
  std::int64_t subject_id = 0;
  std::string number;  // trimmed
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::int64_t> category_id;
};

using WearersByNumber = std::map<std::string, std::vector<JerseyWearer>, std::less<>>;

// Numbers trimmed again and blank ones dropped; a subject counts once, in
// its first row.
WearersByNumber group_jersey_wearers(std::span<const tvl::db::JerseyWearerRow> rows);

// One number read in the photo: the text as read.
struct JerseyReading {
  std::string text;
  double confidence = 0;
  Box box;
};

struct JerseyHit {
  std::string number;  // as read, not trimmed
  double confidence = 0;
  Box box;
  std::vector<std::int64_t> candidates;  // one subject, or several to pick from, ascending
};

struct JerseyResolution {
  std::vector<JerseyHit> hits;
  std::vector<std::string> reasons;
};

// The body-height factor of the wearer search: 6.3 (as a 32-bit value) for
// the own face detector, 6.0 for SCRFD or without an engine.
double body_height_factor(bool detector_is_scrfd);

// Whether a face match owns the photo: a decided face with a subject that was
// approved automatically, or that is not rejected and scored at least the
// noise floor.
bool face_match_owns_photo(std::span<const MatchDecision> decisions, float noise_floor);

JerseyResolution resolve_jersey_wearers(std::span<const JerseyReading> readings, std::span<const Box> faces,
                                        bool owned_photo, double body_height, const WearersByNumber& wearers,
                                        const std::unordered_set<std::int64_t>& rejected, bool pick_one);

}  // namespace tvl::processing::detect
