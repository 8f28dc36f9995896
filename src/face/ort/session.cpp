/*
 * Builds inference sessions from model bytes and runs them through the ONNX Runtime C API.
 * create() sets the options, opens the session and reads its input and output names and declared
 * shapes once; run() and run_outputs() then use the stored names to check and address their
 * tensors. Each runtime object goes into an Owned as soon as it is obtained, so an early return
 * through TRY releases it. Inputs are wrapped in place, while outputs are copied into plain
 * vectors, so no result depends on runtime memory.
 */
#include "face/ort/session.h"

#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include <cstring>

#include "base/logging.h"
#include "face/ort/status.h"

namespace tvl::face::ort {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::loader";
// The accelerator the program asks for. No runtime build for this platform
// carries it, so the request fails and the session runs on the CPU provider.
constexpr const char* kAcceleratorName = "DML";

enum class Side { Input, Output };

// Names come back in the model's index order, which run_outputs relies on when it turns an output
// index into a name.
Result<std::vector<std::string>> io_names(const OrtApi& api, OrtSession* session, Side side) {
  OrtAllocator* allocator = nullptr;
  TRY(check(api, api.GetAllocatorWithDefaultOptions(&allocator), "GetAllocatorWithDefaultOptions"));
  std::size_t count = 0;
  if (side == Side::Input) {
    TRY(check(api, api.SessionGetInputCount(session, &count), "SessionGetInputCount"));
  } else {
    TRY(check(api, api.SessionGetOutputCount(session, &count), "SessionGetOutputCount"));
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (side == Side::Input) {
      TRY(check(api, api.SessionGetInputName(session, i, allocator, &name), "SessionGetInputName"));
    } else {
      TRY(check(api, api.SessionGetOutputName(session, i, allocator, &name), "SessionGetOutputName"));
    }
    // The runtime allocated the text, so it is copied into the vector before being handed back to
    // the same allocator.
    names.emplace_back(name);
    TRY(check(api, api.AllocatorFree(allocator, name), "AllocatorFree"));
  }
  return names;
}

// Entry i describes the input or output whose name is at index i. One that is not a tensor gets an
// empty shape, the same as a scalar.
Result<std::vector<std::vector<std::int64_t>>> declared_shapes(const OrtApi& api, OrtSession* session,
                                                               std::size_t count, Side side) {
  std::vector<std::vector<std::int64_t>> out;
  for (std::size_t i = 0; i < count; ++i) {
    OrtTypeInfo* raw_type = nullptr;
    if (side == Side::Input) {
      TRY(check(api, api.SessionGetInputTypeInfo(session, i, &raw_type), "SessionGetInputTypeInfo"));
    } else {
      TRY(check(api, api.SessionGetOutputTypeInfo(session, i, &raw_type), "SessionGetOutputTypeInfo"));
    }
    Owned<OrtTypeInfo> type(raw_type, api.ReleaseTypeInfo);
    // Points into `type` and is not released separately, so `type` has to stay alive while it is
    // read.
    const OrtTensorTypeAndShapeInfo* info = nullptr;
    TRY(check(api, api.CastTypeInfoToTensorInfo(type.get(), &info), "CastTypeInfoToTensorInfo"));
    std::vector<std::int64_t> dims;
    if (info != nullptr) {
      std::size_t rank = 0;
      TRY(check(api, api.GetDimensionsCount(info, &rank), "GetDimensionsCount"));
      dims.resize(rank);
      TRY(check(api, api.GetDimensions(info, dims.data(), rank), "GetDimensions"));
      for (auto& d : dims) {
        // The runtime reports a dimension without a fixed size as a negative number, as in [1, 3,
        // -1, -1]; such values are folded into the one marker.
        if (d < 0) d = kAnyDim;
      }
    }
    out.push_back(std::move(dims));
  }
  return out;
}

// Checks the value step by step before touching its memory: present, a tensor, 32-bit floats, and
// a shape that matches the element count. Errors name the output.
Result<OutputTensor> copy_out(const OrtApi& api, const OrtValue* value, const std::string& name) {
  const std::string what = "output " + name;
  if (value == nullptr) return Error(what + " is missing from the run's results");
  int is_tensor = 0;
  TRY(check(api, api.IsTensor(value, &is_tensor), "IsTensor").context(what));
  if (is_tensor == 0) return Error(what + " is not a tensor");

  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  TRY(check(api, api.GetTensorTypeAndShape(value, &raw_info), "GetTensorTypeAndShape").context(what));
  Owned<OrtTensorTypeAndShapeInfo> info(raw_info, api.ReleaseTensorTypeAndShapeInfo);

  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  TRY(check(api, api.GetTensorElementType(info.get(), &type), "GetTensorElementType").context(what));
  // The copy at the end assumes four bytes per element, so any other type has to be refused here.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return Error(fmt::format("{} holds elements of type {}, not 32-bit floats", what, static_cast<int>(type)));
  }
  std::size_t rank = 0;
  TRY(check(api, api.GetDimensionsCount(info.get(), &rank), "GetDimensionsCount").context(what));
  OutputTensor out{name, std::vector<std::int64_t>(rank), {}};
  TRY(check(api, api.GetDimensions(info.get(), out.shape.data(), rank), "GetDimensions").context(what));
  std::size_t runtime_count = 0;
  TRY(check(api, api.GetTensorShapeElementCount(info.get(), &runtime_count), "GetTensorShapeElementCount")
          .context(what));
  // The copy below reads exactly as many values as the shape says, so the
  // shape and the runtime's count must agree first.
  const auto count = element_count(out.shape);
  if (!count || *count != runtime_count) {
    return Error(fmt::format("{} has shape {} but holds {} values", what, shape_text(out.shape), runtime_count));
  }
  // A shape such as [1, 15, 0] is a valid empty result; it skips the data pointer, which may be
  // null when there is nothing to point at.
  if (*count > 0) {
    const void* data = nullptr;
    TRY(check(api, api.GetTensorData(value, &data), "GetTensorData").context(what));
    if (data == nullptr) return Error(what + " has no data");
    out.values.resize(*count);
    // After this the result no longer needs the runtime's value, which run_outputs releases when
    // it returns.
    std::memcpy(out.values.data(), data, *count * sizeof(float));
  }
  return out;
}

}  // namespace

Result<Session> Session::create(Runtime& runtime, std::span<const std::uint8_t> model, Provider provider,
                                int intra_op_threads) {
  const OrtApi& api = runtime.api();
  OrtSessionOptions* raw_options = nullptr;
  TRY(check(api, api.CreateSessionOptions(&raw_options), "CreateSessionOptions"));
  Owned<OrtSessionOptions> options(raw_options, api.ReleaseSessionOptions);

  bool accelerated = false;
  // The one call here whose failure is not passed on with TRY: it is logged, `accelerated` stays
  // false and the session is still created.
  if (provider == Provider::Accelerated) {
    auto appended =
        check(api, api.SessionOptionsAppendExecutionProvider(options.get(), kAcceleratorName, nullptr, nullptr, 0),
              "SessionOptionsAppendExecutionProvider");
    accelerated = appended.ok();
    if (!appended) logging::debug(kTarget, "accelerator not available, using the CPU: {}", appended.error().full());
  }
  TRY(check(api, api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL),
            "SetSessionGraphOptimizationLevel"));
  // A thread count of 0 leaves the choice to the runtime.
  TRY(check(api, api.SetIntraOpNumThreads(options.get(), intra_op_threads), "SetIntraOpNumThreads"));
  // Spinning workers would take the core from the preprocessing that follows
  // each run and from the other photos analysed at the same time.
  TRY(check(api, api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"),
            "AddSessionConfigEntry"));

  OrtSession* raw_session = nullptr;
  TRY(check(api, api.CreateSessionFromArray(runtime.env(), model.data(), model.size(), options.get(), &raw_session),
            "CreateSessionFromArray"));
  // Ownership is taken before the model is queried, so a failure in the calls below still releases
  // the session. The Session keeps a plain pointer to the runtime, which must outlive it.
  Session session(&runtime, Owned<OrtSession>(raw_session, api.ReleaseSession));
  // The names are read first because their counts drive the shape loops below.
  session.input_names_ = TRY(io_names(api, raw_session, Side::Input));
  session.output_names_ = TRY(io_names(api, raw_session, Side::Output));
  session.input_shapes_ = TRY(declared_shapes(api, raw_session, session.input_names_.size(), Side::Input));
  session.output_shapes_ = TRY(declared_shapes(api, raw_session, session.output_names_.size(), Side::Output));
  session.accelerator_registered_ = accelerated;
  return session;
}

// Asks for every output by listing all indices; a model with three outputs gives {0, 1, 2}.
Result<std::vector<OutputTensor>> Session::run(std::span<const Tensor> inputs) {
  std::vector<std::size_t> all(output_names_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return run_outputs(inputs, all);
}

// Results follow the order of `wanted`, not the model's: {2, 0} returns output 2 first, then
// output 0.
Result<std::vector<OutputTensor>> Session::run_outputs(std::span<const Tensor> inputs,
                                                       std::span<const std::size_t> wanted) {
  for (std::size_t i : wanted) {
    if (i >= output_names_.size()) return Error(fmt::format("the model has no output {}", i));
  }
  const OrtApi& api = runtime_->api();
  // The C call takes one count for both the names and the values, so fewer or more inputs than
  // names would make the two arrays disagree.
  if (inputs.size() != input_names_.size()) {
    return Error(fmt::format("the model takes {} input(s), {} given", input_names_.size(), inputs.size()));
  }
  OrtMemoryInfo* raw_memory = nullptr;
  TRY(check(api, api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &raw_memory), "CreateCpuMemoryInfo"));
  Owned<OrtMemoryInfo> memory(raw_memory, api.ReleaseMemoryInfo);

  // input_values owns the wrappers until the function returns; input_ptrs holds the same pointers
  // in the plain array that the C call wants. Both follow the order of input_names_.
  std::vector<Owned<OrtValue>> input_values;
  std::vector<const OrtValue*> input_ptrs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Tensor& tensor = inputs[i];
    // The runtime only reads an input it is handed, whatever the pointer type.
    void* data = nullptr;
    std::size_t given = 0;
    std::size_t width = 0;
    ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    // Picks the buffer, its element count, the byte width of one element and the runtime's type
    // tag. Float keeps the tag set above; a new element type needs all four.
    switch (tensor.type) {
      case ElementType::Float:
        data = const_cast<float*>(tensor.values.data());
        given = tensor.values.size();
        width = sizeof(float);
        break;
      case ElementType::Int64:
        data = const_cast<std::int64_t*>(tensor.int64_values.data());
        given = tensor.int64_values.size();
        width = sizeof(std::int64_t);
        element = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        break;
      case ElementType::Bool:
        data = const_cast<std::uint8_t*>(tensor.bool_values.data());
        given = tensor.bool_values.size();
        width = sizeof(std::uint8_t);
        element = ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
        break;
    }
    const auto count = element_count(tensor.shape);
    // The runtime trusts the shape when it reads the buffer, so the two must agree. A float input
    // of shape [1, 3, 960, 960] needs 2,764,800 values, passed on as 11,059,200 bytes.
    if (!count || *count != given) {
      return Error(
          fmt::format("input {} has {} values for shape {}", input_names_[i], given, shape_text(tensor.shape)));
    }
    // An empty input still needs somewhere to point.
    static std::int64_t nothing = 0;
    if (data == nullptr) data = &nothing;
    OrtValue* value = nullptr;
    // This wraps the caller's buffer without copying it, so the input tensors must stay alive and
    // unchanged until Run returns.
    TRY(check(api,
              api.CreateTensorWithDataAsOrtValue(memory.get(), data, given * width, tensor.shape.data(),
                                                 tensor.shape.size(), element, &value),
              "CreateTensorWithDataAsOrtValue")
            .context("wrapping input " + input_names_[i] + " as a runtime value"));
    input_values.emplace_back(value, api.ReleaseValue);
    input_ptrs.push_back(value);
  }

  // These pointers borrow from the stored name strings, which stay untouched during the call.
  std::vector<const char*> input_cnames;
  for (const auto& name : input_names_) input_cnames.push_back(name.c_str());
  std::vector<const char*> output_cnames;
  for (std::size_t i : wanted) output_cnames.push_back(output_names_[i].c_str());
  // A null entry asks the runtime to allocate that output itself. Entries still null after a
  // failed run are harmless, since Owned releases nothing for null.
  std::vector<OrtValue*> raw_outputs(wanted.size(), nullptr);

  auto ran = check(api,
                   api.Run(session_.get(), nullptr, input_cnames.data(), input_ptrs.data(), input_ptrs.size(),
                           output_cnames.data(), output_cnames.size(), raw_outputs.data()),
                   "Run");
  // Own every output the runtime handed back, also when the run failed.
  std::vector<Owned<OrtValue>> outputs;
  for (OrtValue* value : raw_outputs) outputs.emplace_back(value, api.ReleaseValue);
  // The error is passed on only now, once the outputs have owners; returning it straight from the
  // call would leak any that were already filled in.
  TRY(std::move(ran));

  std::vector<OutputTensor> copied;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // outputs[i] answers wanted[i], so the name is looked up through `wanted` and not by i itself.
    copied.push_back(TRY(copy_out(api, outputs[i].get(), output_names_[wanted[i]])));
  }
  return copied;
}

}  // namespace tvl::face::ort
