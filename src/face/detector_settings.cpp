/*
 * Compares the detector name stored in the settings with the one the engine runs and, when they
 * differ, moves the threshold, clears the stored face times and stores the new name. An equal pair
 * returns before any write, so the threshold moves once per switch and not once per start. A
 * setting that can't be read counts as absent, while a failed write ends the function through TRY
 * before the commit.
 */
#include "face/detector_settings.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>

#include "base/logging.h"
#include "db/settings.h"
#include "face/trim.h"

namespace tvl::face {
namespace {

constexpr const auto& kAppliedKey = settings::keys::kFaceDetectorApplied;
constexpr const auto& kThresholdKey = settings::keys::kDetectionQualityThreshold;
constexpr std::string_view kOwnName = "tvl_face_det_v1";
constexpr std::string_view kScrfdName = "scrfd";
constexpr float kStep = 0.2f;
constexpr float kScrfdCap = 0.95f;
constexpr float kOwnFloor = 0.5f;
constexpr float kDefaultThreshold = kThresholdKey.fallback;

// The whole text as a 32-bit float (an optional leading "+" allowed).
std::optional<float> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check is what rejects text
  // such as "0.7x".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

template <typename Key>
std::optional<std::string> read_or_absent(db::Connection& conn, const Key& key) {
  auto value = settings::stored_text(conn, key);
  return value ? *value : std::nullopt;
}

}  // namespace

Status reconcile_detector_settings(db::Connection& conn, DetectorKind engine_detector) {
  const auto applied = read_or_absent(conn, kAppliedKey);
  // Absent or unknown names count as SCRFD: with an SCRFD engine nothing is written, with the own
  // detector the threshold drops.
  const bool applied_own = applied && trim_blanks(*applied) == kOwnName;
  const bool engine_own = engine_detector == DetectorKind::Own;
  if (applied_own == engine_own) return {};

  auto tx = TRY(conn.begin(db::TxMode::Deferred));
  const auto stored = read_or_absent(conn, kThresholdKey);
  const float old_threshold = stored ? parse_float(*stored).value_or(kDefaultThreshold) : kDefaultThreshold;
  float next = 0.0f;
  if (engine_own) {
    next = old_threshold - kStep;
    // The negated test also sends NaN to the floor. A stored 0.6 would give 0.4 and becomes 0.50.
    if (!(next > kOwnFloor)) next = kOwnFloor;
  } else {
    next = old_threshold + kStep;
    if (!(next < kScrfdCap)) next = kScrfdCap;
  }
  const std::string written = fmt::format("{:.2f}", next);
  TRY(settings::set_text(conn, kThresholdKey, written));
  const auto rescan = TRY(conn.execute("UPDATE photo_focus SET face_mtime_ms = NULL WHERE face_mtime_ms IS NOT NULL"));
  const std::string_view new_name = engine_own ? kOwnName : kScrfdName;
  // Shares the transaction with the threshold: a shift kept without the name would be applied
  // again at the next start.
  TRY(settings::set_text(conn, kAppliedKey, new_name));
  TRY(tx.commit());

  logging::info(kDetectTarget,
                "face detector {} -> {}: detection_quality_threshold {:.2f} -> {}, {} face focus score(s) marked for "
                "rescan",
                applied_own ? kOwnName : kScrfdName, new_name, old_threshold, written, rescan);
  return {};
}

}  // namespace tvl::face
