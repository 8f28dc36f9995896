/*
 * Composites a watermark image onto a rendered photo. apply_watermark decides whether there is
 * anything to draw, scaled_mark decodes the mark and brings it to its final size and opacity,
 * watermark_origin turns a position word into a top-left corner, and draw_over blends the mark
 * into the photo in place. Both images are RGBA8 by the time they are blended. A mark that cannot
 * be prepared does not fail the render: the reason is logged and the photo comes back as it was
 * passed in.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "base/saturating_cast.h"
#include "base/text.h"
#include "imaging/decode.h"
#include "imaging/resize.h"
#include "processing/render/render.h"

namespace tvl::processing::render {
namespace {

using imaging::DecodedImage;

constexpr float kOpacityTolerance = 1.1920929e-7f;

Result<DecodedImage> scaled_mark(const WatermarkPlacement& wm, std::uint32_t photo_long) {
  auto decoded = imaging::decode_any(wm.image_path);
  if (!decoded) return std::move(decoded).error().context(fmt::format("decoding watermark {}", wm.image_path));
  DecodedImage mark = imaging::to_rgba8(*decoded);
  if (mark.width == 0 || mark.height == 0)
    return Error(fmt::format("watermark {} decoded to zero pixels", wm.image_path));
  const float pct = static_cast<float>(std::clamp<std::int64_t>(wm.scale_pct, 1, 100));
  // The mark's longer side is sized against the photo's longer side: at 20 percent of a 6000 pixel
  // photo the target is 1200, so an 800x400 mark gets r = 1.5 and becomes 1200x600.
  const float target = std::max(std::round(pct / 100.0f * static_cast<float>(photo_long)), 1.0f);
  const float r = target / static_cast<float>(std::max(mark.width, mark.height));
  // Very thin marks can round to zero: 1000x2 at target 100 gives a height of 0.2, which is raised
  // to one pixel.
  const auto nw = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(mark.width * r)), 1);
  const auto nh = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(mark.height * r)), 1);
  if (nw != mark.width || nh != mark.height) {
    const double t = std::min(static_cast<double>(nw) / mark.width, static_cast<double>(nh) / mark.height);
    const auto sw = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(t * mark.width)), 1);
    const auto sh = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(t * mark.height)), 1);
    mark = imaging::resample_u8(mark, sw, sh, imaging::ResizeFilter::Lanczos3);
  }
  // No lower bound is needed here, as apply_watermark returns early for an opacity below 1.
  const float a = static_cast<float>(std::min<std::int64_t>(wm.opacity_pct, 100)) / 100.0f;
  if (std::fabs(a - 1.0f) > kOpacityTolerance) {
    auto& px = mark.u8();
    // Starts at byte 3 and steps by 4, so only alpha changes; draw_over applies it to the colours
    // later.
    for (std::size_t i = 3; i < px.size(); i += 4)
      px[i] = static_cast<std::uint8_t>(std::clamp(std::round(px[i] * a), 0.0f, 255.0f));
  }
  return mark;
}

void draw_over(DecodedImage& photo, const DecodedImage& mark, std::int64_t ox, std::int64_t oy) {
  const std::int64_t pw = photo.width, ph = photo.height;
  auto& dst = photo.u8();
  const auto& src = mark.u8();
  // Starting at -oy and stopping at the photo's edge crops a mark that hangs over: with oy = -10
  // the first row drawn is mark row 10, on photo row 0.
  for (std::int64_t my = std::max<std::int64_t>(0, -oy); my < mark.height && oy + my < ph; ++my) {
    for (std::int64_t mx = std::max<std::int64_t>(0, -ox); mx < mark.width && ox + mx < pw; ++mx) {
      const std::uint8_t* f = &src[static_cast<std::size_t>((my * mark.width + mx) * 4)];
      std::uint8_t* b = &dst[static_cast<std::size_t>(((oy + my) * pw + ox + mx) * 4)];
      if (f[3] == 0) continue;
      if (f[3] == 255) {
        std::copy(f, f + 4, b);
        continue;
      }
      const float af = f[3] / 255.0f, ab = b[3] / 255.0f;
      // Source-over alpha. It is above zero here because fully transparent mark pixels were
      // skipped, so the division below is defined.
      const float out_a = ab + af - ab * af;
      for (int c = 0; c < 3; ++c) {
        const float cf = f[c] / 255.0f, cb = b[c] / 255.0f;
        b[c] = static_cast<std::uint8_t>(std::clamp((cf * af + cb * ab * (1 - af)) / out_a * 255.0f, 0.0f, 255.0f));
      }
      b[3] = static_cast<std::uint8_t>(std::clamp(out_a * 255.0f, 0.0f, 255.0f));
    }
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> watermark_origin(const std::string& position, std::int64_t W, std::int64_t H,
                                                       std::int64_t w, std::int64_t h) {
  // The margin is 2 percent of the longer side. A 6000x4000 photo gets 120, so a 1200x600 mark at
  // the bottom right starts at (4680, 3280). A mark larger than the photo can give a negative
  // origin, which draw_over crops.
  const std::int64_t m = std::llround(0.02 * static_cast<double>(std::max(W, H)));
  const std::int64_t left = m, centre_x = (W - w) / 2, right = W - w - m;
  const std::int64_t top = m, centre_y = (H - h) / 2, bottom = H - h - m;
  if (position == "top-left") return {left, top};
  if (position == "top-center") return {centre_x, top};
  if (position == "top-right") return {right, top};
  if (position == "center-left") return {left, centre_y};
  if (position == "center") return {centre_x, centre_y};
  if (position == "center-right") return {right, centre_y};
  if (position == "bottom-left") return {left, bottom};
  if (position == "bottom-center") return {centre_x, bottom};
  // "bottom-right" and every unknown word end here.
  return {right, bottom};
}

DecodedImage apply_watermark(DecodedImage image, const std::optional<WatermarkPlacement>& wm,
                             const std::string& source_path) {
  if (!wm || text::trim_ascii_space(wm->image_path).empty() || wm->opacity_pct < 1) return image;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(wm->image_path, ec)) return image;
  auto mark = scaled_mark(*wm, std::max(image.width, image.height));
  if (!mark) {
    logging::warn(kWatermarkTarget, "watermark composite failed for {}: {}", source_path, mark.error().full());
    return image;
  }
  DecodedImage photo = imaging::to_rgba8(image);
  const auto [x, y] = watermark_origin(wm->position, photo.width, photo.height, mark->width, mark->height);
  draw_over(photo, *mark, x, y);
  return photo;
}

}  // namespace tvl::processing::render
