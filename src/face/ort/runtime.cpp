#include "face/ort/runtime.h"

#include <onnxruntime_c_api.h>

#include <memory>
#include <mutex>

#include "face/ort/status.h"

namespace tvl::face::ort {

Result<Runtime*> Runtime::init(const std::filesystem::path& library) {
  static std::mutex mutex;
  static Runtime* process_runtime = nullptr;  // guarded by mutex
  std::lock_guard lock(mutex);
  if (process_runtime != nullptr) return process_runtime;

  auto opened = TRY(Library::open(library));
  const OrtApi& api = opened.api();
  OrtEnv* env = nullptr;
  TRY(check(api, api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, std::string(kEnvName).c_str(), &env), "CreateEnv"));
  // Sessions may live until the process ends (shared state is never
  // dropped), so the runtime must outlive every one of them: it is never
  // destroyed, and the library is never closed under a session.
  process_runtime = std::make_unique<Runtime>(std::move(opened), Owned<OrtEnv>(env, api.ReleaseEnv)).release();
  return process_runtime;
}

}  // namespace tvl::face::ort
