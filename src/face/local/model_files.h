// The model files of the inference engine, by their fixed names in the
// models folder, with the names their sessions are built under, and the
// recogniser table in order of preference. Constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tvl::face::local::loader {

inline constexpr std::string_view kScrfdFile = "scrfd_10g_bnkps.onnx";
inline constexpr std::string_view kScrfdName = "scrfd";
inline constexpr std::string_view kOwnDetectorFile = "tvl_face_det_v1.onnx";
inline constexpr std::string_view kOwnDetectorName = "tvl_face_det_v1";
inline constexpr std::string_view kColorRegionFile = "color_region_v0.onnx";
inline constexpr std::string_view kColorRegionName = "color_region_v0";
inline constexpr std::string_view kJerseyDetectorFile = "tvl_jersey_det_v1.onnx";
inline constexpr std::string_view kJerseyDetectorName = "tvl_jersey_det_v1";
inline constexpr std::string_view kJerseyReaderFile = "tvl_jersey_read_v1.onnx";
inline constexpr std::string_view kJerseyReaderName = "tvl_jersey_read_v1";
// The inference runtime, when the models folder carries its own copy.
inline constexpr std::string_view kRuntimeLibraryFile = "libonnxruntime.so";
// The OCR sidecar program: binaries/tvl-vision-ocr/tvl-vision-ocr.
inline constexpr std::string_view kVisionOcrName = "tvl-vision-ocr";

struct RecognizerChoice {
  std::string_view file;
  std::size_t index;              // recognizer_index
  std::string_view display_name;  // start-up log and diagnostics
  std::string_view session_name;  // also the model id of its embeddings
};

// The first file present wins.
inline constexpr std::array<RecognizerChoice, 6> kRecognizers{{
    {"tvl_face_rec_v0.onnx", 0, "tvl_face_rec_v0", "adaface_ir101_ft_v5"},
    {"adaface_ir101_ft_v5.onnx", 0, "tvl_face_rec_v0", "adaface_ir101_ft_v5"},
    {"adaface_ir101_ft_v4.onnx", 1, "adaface_ir101_ft_v4", "adaface_ir101_ft_v4"},
    {"adaface_ir101_ft_v3.onnx", 2, "adaface_ir101_ft_v3", "adaface_ir101_ft_v3"},
    {"adaface_ir101_ft_v2.onnx", 3, "adaface_ir101_ft_v2", "adaface_ir101_ft_v2"},
    {"adaface_ir101_webface12m.onnx", 4, "adaface_ir101_webface12m", "adaface_ir101_webface12m"},
}};

// The model id that labels embeddings, by recognizer_index (0 to 4).
inline constexpr std::array<std::string_view, 5> kRecognizerModelIds{"adaface_ir101_ft_v5", "adaface_ir101_ft_v4",
                                                                     "adaface_ir101_ft_v3", "adaface_ir101_ft_v2",
                                                                     "adaface_ir101_webface12m"};
// The model id callers use when no engine is registered.
inline constexpr std::string_view kNoEngineModelId = "adaface_ir101_ft_v2";

// True when anything exists at `path` (whatever its kind).
bool model_file_exists(const std::filesystem::path& path);

}  // namespace tvl::face::local::loader
