// The ONNX Runtime shared library, opened with dlopen, and its C API table
// for the API version of the headers the program was built with. A library
// older than those headers answers no table and is refused. The handle stays
// open for as long as the Library lives; the process keeps its runtime's
// Library until it ends.
#pragma once

#include <filesystem>

#include "base/error.h"

struct OrtApi;

namespace tvl::face::ort {

class Library {
 public:
  // Opens `path` and asks it for the API table. Errors name the path.
  static Result<Library> open(const std::filesystem::path& path);

  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  const OrtApi& api() const { return *api_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Library(void* handle, const OrtApi* api, std::filesystem::path path)
      : handle_(handle), api_(api), path_(std::move(path)) {}

  void* handle_ = nullptr;
  const OrtApi* api_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace tvl::face::ort
