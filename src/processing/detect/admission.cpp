/*
 * Loads the three gate settings and filters a photo's faces against them, returning indexes so
 * that callers can refer back to their own list.
 */
#include "processing/detect/admission.h"

#include <algorithm>

#include "db/match_settings.h"

namespace tvl::processing::detect {

AdmissionSettings read_admission_settings(tvl::db::Connection& conn) {
  return {tvl::db::read_detection_quality_threshold(conn), tvl::db::read_focus_score_threshold(conn),
          tvl::db::read_min_bbox_pct_of_largest(conn)};
}

std::vector<std::size_t> admitted_faces(std::span<const FaceForAdmission> faces, const AdmissionSettings& settings) {
  // Taken over all faces before any gate, so a rejected face can still set the size bar.
  float largest = 0;
  for (const FaceForAdmission& f : faces) largest = std::max(largest, f.w * f.h);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const FaceForAdmission& f = faces[i];
    // The negated comparisons make a NaN score, sharpness or area fail its gate.
    if (!(f.detector_score >= settings.detection_quality)) continue;
    // A face with no measured sharpness passes this gate.
    if (settings.focus_score > 0 && f.sharpness && !(*f.sharpness >= settings.focus_score)) continue;
    // With a largest area of 0.04 and a setting of 0.25, a face needs at least 0.01.
    if (settings.min_bbox_of_largest > 0 && !(f.w * f.h >= settings.min_bbox_of_largest * largest)) continue;
    out.push_back(i);
  }
  return out;
}

}  // namespace tvl::processing::detect
