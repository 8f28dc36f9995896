// Measurements of an edit-mode frame: the 64-bin histogram shown under the
// photo, the automatic tone values of the Auto button and the white balance
// that makes a clicked spot neutral. Pure; any thread.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "contract/features/edits/records.h"
#include "features/edits/adjust_base.h"
#include "imaging/decoded_image.h"
#include "processing/adjust/records.h"

namespace tvl::features::edits {

using commands::adjust::AdjustHistogram;

// Luma of one pixel: round((0.7152 g + 0.2126 r) + 0.0722 b) in floats.
std::uint8_t histogram_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b);

AdjustHistogram compute_histogram(const imaging::DecodedImage& rgb);
HistogramAnswer histogram_answer(const AdjustHistogram& h);

// Tone and colour sliders proposed from the frame's brightness distribution
// and mean saturation; all zeros for an empty frame.
processing::adjust::AdjustSliders auto_tone(const imaging::DecodedImage& rgb);

// A finite float as the double its shortest text reads as (0.35f answers 0.35); null otherwise.
std::optional<double> f32_shown(float value);

struct WhiteBalance {
  float temp = 0;
  float tint = 0;
};
// The spot at fractions (x, y) of the frame, already checked to lie in
// 0..1. Fails with "empty image" or the mid-grey refusal.
Result<WhiteBalance> sample_white_balance(const imaging::DecodedImage& rgb, float x, float y);

}  // namespace tvl::features::edits
