// PNG and TIFF exports: the same render as a JPEG export (crop,
// adjustments, resize, sharpening, watermark), encoded without loss as
// 8-bit RGB, or RGBA when the picture has alpha, with the source's metadata
// copied in when asked. The target is replaced atomically. Any thread.
#pragma once

#include "processing/render/render.h"

namespace tvl::processing::render {

enum class LosslessFormat { Png, Tiff };

Status render_lossless_to_file(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::optional<adjust::CropRecord>& crop,
                               const std::optional<adjust::AdjustRecord>& adjust, const ExportSettings& settings,
                               LosslessFormat format);

}  // namespace tvl::processing::render
