// One inference session of the engine with the name it was built under (the
// name appears only in errors and logs), behind its own lock: a session runs
// one inference at a time. build_session_cpu and build_session_dml read a
// model file into memory and build a session from those bytes; their errors
// are the loader's texts. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "face/ort/runtime.h"
#include "face/ort/session.h"
#include "face/ort/tensor.h"

namespace tvl::face::local::loader {

class NamedSession {
 public:
  NamedSession(std::string name, ort::Session session) : name_(std::move(name)), session_(std::move(session)) {}

  const std::string& name() const { return name_; }
  const ort::Session& session() const { return session_; }

  // One inference under the session's lock.
  Result<std::vector<ort::OutputTensor>> run(std::span<const ort::Tensor> inputs) {
    std::lock_guard lock(mutex_);
    return session_.run(inputs);
  }

  // For a lease that chooses among several sessions: the lock, and a run
  // for a caller that already holds it.
  std::mutex& mutex() { return mutex_; }
  Result<std::vector<ort::OutputTensor>> run_held(std::span<const ort::Tensor> inputs) { return session_.run(inputs); }
  Result<std::vector<ort::OutputTensor>> run_held(std::span<const ort::Tensor> inputs,
                                                  std::span<const std::size_t> outputs) {
    return session_.run_outputs(inputs, outputs);
  }

 private:
  std::string name_;
  // Left a bare lock: a lease holds it across several runs and tries it
  // without waiting, which Guarded<T> cannot lend.
  std::mutex mutex_;
  ort::Session session_;  // guarded by mutex_
};

// The runtime's CPU provider only.
Result<std::unique_ptr<NamedSession>> build_session_cpu(ort::Runtime& runtime, const std::filesystem::path& model,
                                                        std::string_view name);
// Asks for the platform accelerator first; the CPU provider when it cannot
// be registered, which is not an error.
Result<std::unique_ptr<NamedSession>> build_session_dml(ort::Runtime& runtime, const std::filesystem::path& model,
                                                        std::string_view name);

}  // namespace tvl::face::local::loader
