// The settings that shape matching: the face admission gates, the noise
// floor under which a face match does not own a photo, the reference
// guardrail switch and the detection run's three "disable" switches. Every
// reader takes a connection whose lock the caller holds and never fails: a
// missing row, NULL, a read error or unparsable text gives the default.
#pragma once

#include "db/connection.h"

namespace tvl::db {

// detection_quality_threshold as stored (no trimming); 0.7.
float read_detection_quality_threshold(Connection& conn);
// focus_score_threshold as stored; 0.0, which means no focus gate.
float read_focus_score_threshold(Connection& conn);
// min_bbox_pct_of_largest as stored, clamped to 0..1; 0.0, no size gate.
float read_min_bbox_pct_of_largest(Connection& conn);
// candidate_noise_floor trimmed, used only within 0..1; else 0.3.
float read_candidate_noise_floor(Connection& conn);

// references_v2_enabled: off only for exactly "0", "off" or "false".
bool read_references_v2_enabled(Connection& conn);

// What a detection run may use, from the switches
// disable_jersey_ocr_boost_for_jobs (the jersey boost of its decisions),
// disable_team_color_boost_for_jobs (taking kit colour samples; the team
// colour boost stays off in jobs either way) and
// disable_color_region_model_for_jobs (the learned kit colour). A switch is
// on, and its feature off, for exactly "1", a four-letter "true" in any case,
// a missing row or a failed read; any other text leaves the feature on.
struct DetectJobSwitches {
  bool jersey_boost = false;
  bool color_sampling = false;
  bool color_region_model = false;
};
DetectJobSwitches read_detect_job_switches(Connection& conn);

}  // namespace tvl::db
