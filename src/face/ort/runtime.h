// The process's inference runtime: the ONNX Runtime library, its API table
// and the one environment every session is built in. init() opens them on
// its first success and answers the same runtime to every later call
// (whatever library it names), as the runtime is process-wide; a failed
// init() keeps nothing, so a later call may try again. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "face/ort/library.h"
#include "face/ort/owned.h"

struct OrtEnv;

namespace tvl::face::ort {

inline constexpr std::string_view kEnvName = "tarnsvale-local";

class Runtime {
 public:
  static Result<Runtime*> init(const std::filesystem::path& library);

  const OrtApi& api() const { return library_.api(); }
  OrtEnv* env() const { return env_.get(); }
  const std::filesystem::path& library_path() const { return library_.path(); }

  Runtime(Library library, Owned<OrtEnv> env) : library_(std::move(library)), env_(std::move(env)) {}

 private:
  Library library_;
  Owned<OrtEnv> env_;
};

}  // namespace tvl::face::ort
