/*
 * Reduces the jersey scan of a headshot to one short digit string, treating a missing engine,
 * missing models and an unusable reading alike as an empty optional.
 */
#include "face/ocr.h"

#include "base/logging.h"
#include "face/local/jersey_detector.h"
#include "face/local/local_engine.h"

namespace tvl::face::ocr {

Result<std::optional<std::string>> read_headshot_jersey_number(const StateRegistry& state,
                                                               const imaging::DecodedImage& rgb) {
  using namespace local::jersey_detector;
  auto* engine = local::loader::LocalEngine::state(state);
  if (engine == nullptr) {
    logging::warn(kTarget, "ocr (headshot-full): LocalEngine not initialized — returning no number");
    return std::optional<std::string>{};
  }
  if (!engine->has_jersey_models()) return std::optional<std::string>{};
  // dedupe_jersey_reads() already orders by confidence, highest first.
  const auto reads = dedupe_jersey_reads(TRY(read_jersey_numbers(*engine, rgb, HEADSHOT_JERSEY_PARAMS)));
  std::string digits;
  if (!reads.empty()) {
    // Other characters are skipped, so "No. 7" gives "7". Just the front reading counts: if it
    // yields no digit, or three as in "123", the result is empty; the number is not cut short and
    // the next reading is not tried.
    for (char c : reads.front().text) {
      if (c >= '0' && c <= '9') digits += c;
    }
  }
  if (digits.empty() || digits.size() > 2) {
    logging::info(kTarget, "ocr (headshot-full): no jersey number above threshold");
    return std::optional<std::string>{};
  }
  logging::info(kTarget, "ocr (headshot-full): parsed=\"{}\"", digits);
  return std::optional<std::string>(digits);
}

}  // namespace tvl::face::ocr
