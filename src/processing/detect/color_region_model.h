// The learned kit colour of a torso crop: the engine's optional colour-region
// model looks at the crop below a face and answers a colour. Never fails:
// every failure is a warning and no colour, and the caller then measures the
// crop with dominant_color. One crop at a time uses the model in the whole
// process (the session's lock).
#pragma once

#include <cstdint>
#include <optional>

#include "face/local/local_engine.h"
#include "face/local/named_session.h"
#include "processing/detect/rgb_image.h"

namespace tvl::processing::detect {

// Nothing when the engine has no colour-region session.
std::optional<std::uint32_t> kit_color(tvl::face::local::loader::LocalEngine& engine, RgbView crop);
// The same on a given session with the model's input and output layout.
std::optional<std::uint32_t> kit_color(tvl::face::local::loader::NamedSession& session, RgbView crop);

}  // namespace tvl::processing::detect
