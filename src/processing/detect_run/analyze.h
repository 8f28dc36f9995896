// The photo analysis of the detection run and of single-photo matching: the
// engine check, then the face pipeline over the photo on the runtime's
// blocking pool, never on a command thread. The analysis writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"

namespace processing::detect {

inline constexpr std::string_view kEngineUnavailable =
    "local engine unavailable — detection requires the on-device models";

// The body run on a blocking worker: reads the whole file and analyses it.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_blocking(
    tvl::face::local::loader::LocalEngine& engine, const std::string& path, bool skip_jersey);

// The body with the callers' texts: the engine message, "local detect failed
// for {path}: {message}", or "local detect worker panicked: {what}" for an
// exception. Never throws.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_guarded(
    tvl::face::local::loader::LocalEngine* engine, bool engine_ready, const std::string& path, bool skip_jersey);

// The same on the blocking pool; the caller waits for it.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_photo_local(
    tvl::face::local::loader::LocalEngine* engine, bool engine_ready, const std::string& path, bool skip_jersey);

}  // namespace processing::detect
