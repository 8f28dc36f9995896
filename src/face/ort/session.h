// One inference session of the runtime, built from a model held in memory,
// with the names of its inputs and outputs. run() binds inputs by position
// and copies every output out as f32 values with its shape, checked against
// the runtime's own element count before the copy. A Session is not locked:
// its owner runs one inference at a time on it (see LocalEngine).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "face/ort/owned.h"
#include "face/ort/runtime.h"
#include "face/ort/tensor.h"

struct OrtSession;

namespace tvl::face::ort {

enum class Provider {
  Cpu,          // the runtime's CPU provider only
  Accelerated,  // asks for the platform accelerator; the CPU provider when it cannot be had
};

inline constexpr int kIntraOpThreads = 2;

class Session {
 public:
  // Errors name the runtime call that failed.
  static Result<Session> create(Runtime& runtime, std::span<const std::uint8_t> model, Provider provider,
                                int intra_op_threads = kIntraOpThreads);

  Result<std::vector<OutputTensor>> run(std::span<const Tensor> inputs);
  // Only the outputs of these indices, in this order: the runtime neither
  // copies nor, where it can tell, computes the others.
  Result<std::vector<OutputTensor>> run_outputs(std::span<const Tensor> inputs, std::span<const std::size_t> wanted);

  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  // The declared shape of each input, in input order; kAnyDim for a
  // dimension the model leaves open, and no dimensions for a non-tensor.
  const std::vector<std::vector<std::int64_t>>& input_shapes() const { return input_shapes_; }
  // The same for the outputs.
  const std::vector<std::vector<std::int64_t>>& output_shapes() const { return output_shapes_; }
  // False when the accelerator was asked for but the CPU provider runs.
  bool accelerator_registered() const { return accelerator_registered_; }

 private:
  Session(Runtime* runtime, Owned<OrtSession> session) : runtime_(runtime), session_(std::move(session)) {}

  Runtime* runtime_;
  Owned<OrtSession> session_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<std::int64_t>> input_shapes_;
  std::vector<std::vector<std::int64_t>> output_shapes_;
  bool accelerator_registered_ = false;
};

}  // namespace tvl::face::ort
