// The face admission gates shared by the callers of the match decision: a
// face is decided only when its detector score, its sharpness and its size
// (against the largest face of the photo) pass the settings. Pure apart from
// the settings read; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "db/connection.h"

namespace tvl::processing::detect {

struct AdmissionSettings {
  float detection_quality = 0.7f;
  float focus_score = 0.0f;       // 0 or less: no focus gate
  float min_bbox_of_largest = 0;  // 0 or less: no size gate
};

AdmissionSettings read_admission_settings(tvl::db::Connection& conn);

// What the gates look at of one detected face; the box in fractions of the
// photo.
struct FaceForAdmission {
  float detector_score = 0;
  std::optional<float> sharpness;
  float w = 0;
  float h = 0;
};

// The indexes of the faces that pass all three gates, in order. The size
// gate compares with the largest box of all faces, gated or not.
std::vector<std::size_t> admitted_faces(std::span<const FaceForAdmission> faces, const AdmissionSettings& settings);

}  // namespace tvl::processing::detect
