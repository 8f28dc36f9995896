/*
 * Tries a freshly built session on a blank input and refuses the model when its output cannot be
 * used. The detector and jersey checks pass the output to the decoding functions of their own
 * modules, while the recogniser's only has its size compared. What is decoded is thrown away:
 * success alone counts, not what was found. Each refusal joins the cause with the expected shape.
 */
#include "face/local/model_check.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "face/local/detector.h"
#include "face/local/jersey_detector.h"
#include "face/local/pipeline.h"
#include "face/local/tvl_detector.h"

namespace tvl::face::local::loader {
namespace {

// These texts only end the messages and are not parsed, so a change to what a decoder accepts
// needs a matching change here.
constexpr std::string_view kScrfdShapes =
    "expected score, box and keypoint outputs of shape [N, 1], [N, 4] and [N, 10] for each of the strides 8, 16 and "
    "32 (N at most 12800, 3200 and 800)";
constexpr std::string_view kOwnShapes = "expected one output named output0 of shape [1, 15, A]";
constexpr std::string_view kJerseyDetectorShapes = "expected a first output of shape [1, 5, N]";
constexpr std::string_view kJerseyReaderShapes = "expected a first output of shape [1, L, V]";

// Height comes before width, as in the shape. The std::size_t factor makes the whole product
// std::size_t; 112 x 112 gives 37632 zeros.
ort::Tensor blank_tensor(std::uint32_t height, std::uint32_t width) {
  return {{1, 3, height, width}, std::vector<float>(std::size_t{3} * height * width, 0.0f)};
}

Error refused(const Error& error, std::string_view expected) {
  return Error(fmt::format("{}; {}", error.full(), expected));
}

// The first output of one run, or the refusal.
Result<ort::OutputTensor> checked_first_output(NamedSession& session, const ort::Tensor& input,
                                               std::string_view expected) {
  // The span views the caller's single tensor without copying it. Only the first output is kept.
  auto outputs = session.run(std::span(&input, 1));
  if (!outputs) return refused(outputs.error(), expected);
  if (outputs->empty()) return Error(fmt::format("the model has no outputs; {}", expected));
  return std::move(outputs->front());
}

}  // namespace

Status check_scrfd(NamedSession& session) {
  const std::vector<std::uint8_t> canvas(std::size_t{detector::kInputSide} * detector::kInputSide * 3, 0);
  const ort::Tensor input = detector::pack(canvas);
  auto outputs = session.run(std::span(&input, 1));
  if (!outputs) return refused(outputs.error(), kScrfdShapes);
  // Scale 1 with the full input side stands for a picture that needed no resizing.
  auto decoded = detector::decode(*outputs, 1.0f, detector::kInputSide, detector::kInputSide);
  if (!decoded) return refused(decoded.error(), kScrfdShapes);
  return {};
}

Status check_own_detector(NamedSession& session) {
  const std::vector<std::uint8_t> canvas(std::size_t{tvl_detector::kInputSide} * tvl_detector::kInputSide * 3,
                                         tvl_detector::kFill);
  const ort::Tensor input = tvl_detector::pack(canvas);
  auto outputs = session.run(std::span(&input, 1));
  if (!outputs) return refused(outputs.error(), kOwnShapes);
  // The output is found by name, so its position and any further outputs do not matter.
  for (const auto& output : *outputs) {
    if (output.name != tvl_detector::kOutputName) continue;
    auto decoded = tvl_detector::decode_output(output);
    if (!decoded) return refused(decoded.error(), kOwnShapes);
    return {};
  }
  return Error(fmt::format("the model has no output named {}; {}", tvl_detector::kOutputName, kOwnShapes));
}

Status check_recognizer(NamedSession& session) {
  const std::string expected = fmt::format("expected a first output of shape [1, {}]", pipeline::kEmbeddingSize);
  const auto output = TRY(checked_first_output(session, blank_tensor(112, 112), expected));
  // The number of elements is compared, not the rank, and a shape without a count is treated as 0
  // and refused.
  if (ort::element_count(output.shape).value_or(0) != pipeline::kEmbeddingSize) {
    return Error(fmt::format("output {} has shape {}; {}", output.name, ort::shape_text(output.shape), expected));
  }
  return {};
}

Status check_jersey_detector(NamedSession& session) {
  const auto output = TRY(checked_first_output(session, blank_tensor(640, 640), kJerseyDetectorShapes));
  // A 640 x 640 picture gives scale 640 / 640 = 1 and no padding, so boxes() maps coordinates back
  // unchanged.
  const auto box = jersey_detector::letterbox_for(640, 640);
  auto read = jersey_detector::boxes(output, box, 640, 640, jersey_detector::PHOTO_JERSEY_PARAMS);
  if (!read) {
    return Error(fmt::format("output {}: {}; {}", output.name, read.error().full(), kJerseyDetectorShapes));
  }
  return {};
}

Status check_jersey_reader(NamedSession& session) {
  // The reader's crop is 32 high and 128 wide, passed height first.
  const auto output = TRY(checked_first_output(session, blank_tensor(32, 128), kJerseyReaderShapes));
  auto read = jersey_detector::greedy_decode(output);
  if (!read) return Error(fmt::format("output {}: {}; {}", output.name, read.error().full(), kJerseyReaderShapes));
  return {};
}

}  // namespace tvl::face::local::loader
