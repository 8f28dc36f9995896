#include "processing/detect_run/analyze.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/runtime.h"

namespace processing::detect {

using tvl::Error;
using tvl::Result;
using tvl::face::local::pipeline::LocalAnalysis;

Result<LocalAnalysis> analyze_photo_blocking(tvl::face::local::loader::LocalEngine& engine, const std::string& path,
                                             bool skip_jersey) {
  // The decoder reads the file itself; a file that cannot be opened fails
  // here with the system's message.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("{}: {}", path, std::strerror(errno)));
  return tvl::face::local::pipeline::analyze_image(engine, {}, skip_jersey, std::filesystem::path(path));
}

Result<LocalAnalysis> analyze_photo_guarded(tvl::face::local::loader::LocalEngine* engine, bool engine_ready,
                                            const std::string& path, bool skip_jersey) {
  if (engine == nullptr || !engine_ready) return Error(std::string(kEngineUnavailable));
  try {
    auto analysis = analyze_photo_blocking(*engine, path, skip_jersey);
    if (!analysis) return Error(fmt::format("local detect failed for {}: {}", path, analysis.error().full()));
    return analysis;
  } catch (const std::exception& e) {
    return Error(fmt::format("local detect worker panicked: {}", e.what()));
  } catch (...) {
    return Error("local detect worker panicked: unknown exception");
  }
}

Result<LocalAnalysis> analyze_photo_local(tvl::face::local::loader::LocalEngine* engine, bool engine_ready,
                                          const std::string& path, bool skip_jersey) {
  if (engine == nullptr || !engine_ready) return Error(std::string(kEngineUnavailable));
  auto task = tvl::Runtime::global().spawn_blocking(
      "local-detect", [engine, path, skip_jersey] { return analyze_photo_guarded(engine, true, path, skip_jersey); });
  auto joined = task.join();
  if (!joined) return Error(fmt::format("local detect worker panicked: {}", joined.error().message()));
  return std::move(joined).value();
}

}  // namespace processing::detect
