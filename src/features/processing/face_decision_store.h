// The user's decision about one detected face: confirm its match, reject it,
// or give it to another subject. Each decision brings the photo's subject
// links into line and runs as one BEGIN IMMEDIATE transaction, so a failure
// part way leaves the database as it was (no confirmed face without its
// photo link). The caller holds the write connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// The prefix of the source path of a reference made from a detection; the
// detection's id follows in decimal.
inline constexpr std::string_view kAlternateSourcePrefix = "alternate:detection_id=";

struct ConfirmOutcome {
  std::string previous_source;  // the match source before the confirm
};

// Fails with "detection {id} not found" when the detection cannot be read,
// "detection has no candidate match" when it has no subject, else with the
// database's own text.
Result<ConfirmOutcome> confirm_face(Connection& conn, std::int64_t detection_id);
// Answers the number of alternate references removed.
Result<std::int64_t> reject_face(Connection& conn, std::int64_t detection_id);
Result<std::int64_t> reassign_face(Connection& conn, std::int64_t detection_id, std::int64_t subject_id);

// What the kit-colour sample of a confirmed face needs.
struct SampledFace {
  std::string file_path;
  std::int64_t subject_id = 0;
  double x = 0, y = 0, w = 0, h = 0;  // fractions of the oriented photo
};
// Nothing when the detection, its photo or its subject is missing.
Result<std::optional<SampledFace>> sampled_face(Connection& conn, std::int64_t detection_id);

struct DetectionPhoto {
  std::int64_t photo_id = 0;
  std::string file_path;
};
// The job photo that holds the detection; nothing when either is missing.
Result<std::optional<DetectionPhoto>> detection_photo(Connection& conn, std::int64_t detection_id);

}  // namespace tvl::db
