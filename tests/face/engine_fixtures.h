// Helpers of the engine tests: an environment variable set for one scope and
// a models folder filled from the fixture models that
// tests/fixtures/make_onnx_models.py builds at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "face/local/install_layout.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::face::test {

inline const std::filesystem::path kFixtures = tvl::test::build_path(TVL_TEST_MODELS);
inline const std::filesystem::path kInstalledRuntime = std::filesystem::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so";

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A models folder holding the named fixture files (a "from=to" entry copies
// fixture `from` under the name `to`).
class ModelsDir {
 public:
  explicit ModelsDir(const std::vector<std::string>& files) {
    if (!std::filesystem::exists(kFixtures / "tvl_face_det_v1.onnx")) {
      ADD_FAILURE() << "no fixture models in " << kFixtures << " (ctest runs face_model_maker first)";
    }
    for (const auto& entry : files) {
      const auto eq = entry.find('=');
      const std::string from = eq == std::string::npos ? entry : entry.substr(0, eq);
      const std::string to = eq == std::string::npos ? entry : entry.substr(eq + 1);
      std::filesystem::copy_file(kFixtures / from, dir_.path() / to, std::filesystem::copy_options::overwrite_existing);
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  face::local::loader::LoadConfig config() const { return {dir_.path(), kInstalledRuntime, {}, {}}; }

 private:
  tvl::test::TempDir dir_;
};

}  // namespace tvl::face::test
