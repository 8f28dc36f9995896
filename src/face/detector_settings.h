// Keeps the detector-dependent settings in step with the face detector the
// engine runs: when the detector differs from the one recorded in
// face_detector_applied, the detection quality threshold moves by a fixed
// step, every face focus score is marked for rescan and the detector in use
// is recorded, all in one transaction. Runs at start-up on the locked
// read-write connection.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::face {

inline constexpr std::string_view kDetectTarget = "tarnsvale_local_lib::processing::detect";

enum class DetectorKind { Scrfd, Own };

// Unreadable settings fall back (absent detector, threshold 0.7); a failed
// write rolls everything back and is returned.
Status reconcile_detector_settings(db::Connection& conn, DetectorKind engine_detector);

}  // namespace tvl::face
