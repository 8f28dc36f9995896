/*
 * Loads the runtime library, fetches its C API table and ties both to one move-only owner. The
 * table belongs to the loaded library, so it may be used only while the handle is open; open()
 * closes the handle itself on each failure after loading, and from then on the Library does.
 */
#include "face/ort/library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include <utility>

namespace tvl::face::ort {

Result<Library> Library::open(const std::filesystem::path& path) {
  // RTLD_LOCAL keeps the runtime's symbols away from every other library.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Error(fmt::format("loading {}: {}", path.string(), why != nullptr ? why : "dlopen failed"));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base != nullptr ? get_base() : nullptr;
  // Covers both a missing symbol and an entry point that answers null.
  if (base == nullptr) {
    dlclose(handle);
    return Error(fmt::format("{} is not an ONNX Runtime library (no OrtGetApiBase)", path.string()));
  }
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  if (api == nullptr) {
    const char* version = base->GetVersionString != nullptr ? base->GetVersionString() : nullptr;
    // The version text lives in the library: copy it out before closing.
    Error error(fmt::format("ONNX Runtime {} at {} is older than API version {} of this build",
                            version != nullptr ? version : "(unknown version)", path.string(), ORT_API_VERSION));
    dlclose(handle);
    return error;
  }
  return Library(handle, api, path);
}

// Clearing the source's handle keeps its destructor from closing the library a second time. api()
// must not be called on a moved-from Library, as it dereferences the table pointer.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      api_(std::exchange(other.api_, nullptr)),
      path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // The library held so far is closed first, which invalidates API references taken from this
    // object earlier.
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    api_ = std::exchange(other.api_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace tvl::face::ort
