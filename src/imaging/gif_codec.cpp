// GIF through giflib: the first frame only, placed on a transparent canvas
// of the logical screen size, as 8-bit RGBA. Records are read one by one so
// a file with many frames never costs more than one frame.
#include <fmt/format.h>
#include <gif_lib.h>

#include <cstring>

#include "imaging/codec_internal.h"

namespace tvl::imaging::codec {

namespace {

// Read cursor over the input; `pos` never passes `data.size()`, so the subtraction in on_read
// cannot wrap.
struct Reader {
  ByteView data;
  std::size_t pos = 0;
};

// Gives giflib as many bytes as are left, up to `length`. A short count or 0 tells it that the
// input has ended.
int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<Reader*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->data.size() - reader->pos);
  if (n == 0) return 0;
  std::memcpy(out, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// Closes the giflib handle on every return path of decode_gif; the handle is null when opening
// failed.
struct Close {
  GifFileType* gif;
  ~Close() {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};

Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return Error(fmt::format("gif: {}", text ? text : "decode failed"));
}

}  // namespace

Result<DecodedImage> decode_gif(ByteView data, const DecodeLimits& limits) {
  Reader reader{data};
  int code = 0;
  // `reader` is declared before `close` and so outlives the handle that keeps a pointer to it.
  Close close{DGifOpen(&reader, on_read, &code)};
  GifFileType* gif = close.gif;
  if (!gif) return gif_error(code);

  // Colour indices run from 0 to 255, so -1 matches no pixel until an extension names a
  // transparent index.
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return gif_error(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) return Error("gif: the file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &ext_code, &ext) == GIF_ERROR) return gif_error(gif->Error);
      // ext[0] is the block length, bit 0 of ext[1] says that a transparent index is given, and
      // ext[4] is that index. The length test comes first so that ext[4] is within the block.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks must be read through to the null one, or the next record would be
      // looked for in the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return gif_error(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return gif_error(gif->Error);
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0) return Error("gif: empty frame");
    // A screen side of zero falls back to the side of the frame.
    const std::uint32_t canvas_w = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : desc.Width;
    const std::uint32_t canvas_h = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : desc.Height;
    TRY(check_decode_limits(canvas_w, canvas_h, 4, 1, limits));
    // The frame itself is decoded in full even where it leaves the canvas.
    TRY(check_decode_limits(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height), 1, 1,
                            limits));
    // The frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return Error("gif: the frame has no colour table");

    DecodedImage image = DecodedImage::zeroed(canvas_w, canvas_h, PixelLayout::Rgba8);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Places the row held in `line` at the frame's offset and clips it to the canvas. With Top 10
    // and a canvas 12 high, frame rows 0 and 1 land on rows 10 and 11, and row 2 is dropped.
    const auto put_row = [&](long y) {
      const long cy = desc.Top + y;
      if (cy < 0 || cy >= static_cast<long>(canvas_h)) return;
      std::uint8_t* row = image.u8().data() + static_cast<std::size_t>(cy) * canvas_w * 4;
      for (long x = 0; x < desc.Width; ++x) {
        const long cx = desc.Left + x;
        if (cx < 0 || cx >= static_cast<long>(canvas_w)) continue;
        const int index = line[static_cast<std::size_t>(x)];
        // Skipped pixels keep the zeroes of the new canvas, alpha included; this also keeps an
        // index past the table from reading beyond it.
        if (index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* px = row + static_cast<std::size_t>(cx) * 4;
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = 255;
      }
    };
    // Interlaced rows are stored in four passes. For a height of 10 they come as 0, 8, then 4,
    // then 2, 6, then 1, 3, 5, 7, 9. Rows off the canvas are still read, because the compressed
    // data can only be decoded in sequence.
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (long y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
          put_row(y);
        }
      }
    } else {
      for (long y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
        put_row(y);
      }
    }
    return image;
  }
}

}  // namespace tvl::imaging::codec
