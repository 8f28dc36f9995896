// WebP through libwebp; an animation yields its first frame.
#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

// Owns the decoder, so the early error returns after its creation release it too.
struct AnimDecoder {
  WebPAnimDecoder* dec = nullptr;
  ~AnimDecoder() {
    if (dec) WebPAnimDecoderDelete(dec);
  }
};

}  // namespace

// Reads the features first, then takes one of two paths: animations go through the container and
// the animation decoder, still pictures decode straight into the result. Both check the limits
// before allocating the picture.
Result<DecodedImage> decode_webp(ByteView data, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK)
    return Error(fmt::format("webp: not a readable WebP file (status {})", static_cast<int>(status)));
  const bool alpha = features.has_alpha != 0;
  // The animation path outputs RGBA whatever has_alpha says, so it counts four channels.
  const int channels = alpha || features.has_animation ? 4 : 3;

  if (features.has_animation) {
    WebPData bytes{data.data(), data.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return Error("webp: library version mismatch");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // The canvas size is known only from the container; check it before
    // the decoder allocates one.
    WebPDemuxer* demux = WebPDemux(&bytes);
    if (!demux) return Error("webp: unreadable animation container");
    const std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    // The demuxer is needed only for the two sizes and is released before the limit check, which
    // can return early.
    WebPDemuxDelete(demux);
    TRY(check_decode_limits(cw, ch, 4, 1, limits));
    AnimDecoder anim{WebPAnimDecoderNew(&bytes, &options)};
    if (!anim.dec) return Error("webp: unreadable animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(anim.dec, &info)) return Error("webp: unreadable animation");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.dec, &frame, &timestamp) || !frame)
      return Error("webp: the first frame does not decode");
    DecodedImage image = DecodedImage::zeroed(info.canvas_width, info.canvas_height, PixelLayout::Rgba8);
    // The frame buffer belongs to the decoder and goes away with anim, so the pixels are copied
    // out. The copy length is the image's own size, canvas width x height x 4.
    std::memcpy(image.u8().data(), frame, image.u8().size());
    return image;
  }

  TRY(check_decode_limits(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                          channels, 1, limits));
  DecodedImage image =
      DecodedImage::zeroed(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
                           alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  // Rows are packed without padding: a 100-pixel RGB row takes 300 bytes.
  const int stride = features.width * channels;
  auto& out = image.u8();
  const uint8_t* ok = alpha ? WebPDecodeRGBAInto(data.data(), data.size(), out.data(), out.size(), stride)
                            : WebPDecodeRGBInto(data.data(), data.size(), out.data(), out.size(), stride);
  // The decode functions return null on failure; the partly filled image is then dropped.
  if (!ok) return Error("webp: the picture data does not decode");
  return image;
}

}  // namespace tvl::imaging::codec
