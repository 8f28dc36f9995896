// The jersey number a person wears in a reference headshot: the scan with
// the headshot parameters, the most confident reading, its ASCII digits when
// there are one or two of them. Runs on the caller's thread; takes the two
// jersey session locks one inference at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/state.h"
#include "imaging/decoded_image.h"

namespace tvl::face::ocr {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::ocr";

// The number, or nothing when there is none (also while no engine is
// registered, or without jersey models); an error only when the jersey
// detector fails. `rgb` is the whole headshot as 8-bit RGB.
Result<std::optional<std::string>> read_headshot_jersey_number(const StateRegistry& state,
                                                               const imaging::DecodedImage& rgb);

}  // namespace tvl::face::ocr
