#include "speech/whisper_onnx.h"

#include <fmt/format.h>

#include <algorithm>

namespace tvl::speech::whisper {
namespace {

using face::ort::OutputTensor;
using face::ort::Tensor;

// The inputs in the session's own order, by name.
Result<std::vector<Tensor>> bind(const face::local::loader::NamedSession& session,
                                 std::vector<std::pair<std::string_view, Tensor>> named, std::string_view what) {
  std::vector<Tensor> inputs;
  for (const auto& name : session.session().input_names()) {
    auto it = std::find_if(named.begin(), named.end(), [&](const auto& p) { return p.first == name; });
    if (it == named.end())
      return Error(fmt::format("the model has an unknown input {}", name)).context(std::string(what));
    inputs.push_back(std::move(it->second));
  }
  if (inputs.size() != named.size()) {
    return Error(fmt::format("the model takes {} input(s), {} given", inputs.size(), named.size()))
        .context(std::string(what));
  }
  return inputs;
}

Result<Array> pick(std::vector<OutputTensor>& outputs, std::string_view name) {
  for (auto& out : outputs) {
    if (out.name == name) return Array{std::move(out.shape), std::move(out.values)};
  }
  return Error(fmt::format("no output named {}", name)).context(fmt::format("extracting {}", name));
}

}  // namespace

Result<Array> OnnxSpeechSessions::run_encoder(const Array& features) {
  auto& session = *sessions_->encoder;
  auto inputs =
      TRY(bind(session, {{"input_features", Tensor{features.shape, features.values}}}, "wrapping input_features"));
  auto outputs = session.run_held(inputs);
  if (!outputs) return std::move(outputs).error().context("whisper encoder run");
  return pick(*outputs, "last_hidden_state");
}

Result<Array> OnnxSpeechSessions::run_decoder(std::span<const std::int64_t> ids, const Array& hidden) {
  auto& session = *sessions_->decoder;
  Tensor id_tensor =
      Tensor::int64({1, static_cast<std::int64_t>(ids.size())}, std::vector<std::int64_t>(ids.begin(), ids.end()));
  auto inputs = TRY(bind(
      session, {{"input_ids", std::move(id_tensor)}, {"encoder_hidden_states", Tensor{hidden.shape, hidden.values}}},
      "wrapping input_ids"));
  auto outputs = session.run_held(inputs);
  if (!outputs) return std::move(outputs).error().context("whisper decoder run");
  return pick(*outputs, "logits");
}

}  // namespace tvl::speech::whisper
