#include "face/ort/runtime.h"

#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <memory>

#include "base/guarded.h"
#include "face/ort/status.h"

namespace tvl::face::ort {
namespace {

// The ONNX Runtime build we load keeps usage events (a device id, the
// program's path, every model it opens) under ~/.cache/Microsoft and in the
// temporary folder, to upload them to its maker. Nothing of a photographer's
// work leaves the machine unasked: the library's own switch is set here,
// before main, when no thread can be reading the environment.
[[maybe_unused]] const bool g_library_telemetry_off = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

}  // namespace

Result<Runtime*> Runtime::init(const std::filesystem::path& library) {
  static Guarded<Runtime*> process_runtime;  // starts null
  return process_runtime.with_locked([&](Runtime*& runtime) -> Result<Runtime*> {
    if (runtime != nullptr) return runtime;
    auto opened = TRY(Library::open(library));
    const OrtApi& api = opened.api();
    OrtEnv* env = nullptr;
    TRY(check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, std::string(kEnvName).c_str(), &env), "CreateEnv"));
    // Sessions may live until the process ends (shared state is never
    // dropped), so the runtime must outlive every one of them: it is never
    // destroyed, and the library is never closed under a session.
    runtime = std::make_unique<Runtime>(std::move(opened), Owned<OrtEnv>(env, api.ReleaseEnv)).release();
    return runtime;
  });
}

}  // namespace tvl::face::ort
