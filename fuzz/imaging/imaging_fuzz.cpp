// One source, one target per parser or library path (FUZZ_KIND_*): the
// input is the whole file. Decoders run under a 64 MiB pixel ceiling to keep
// runs fast.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "imaging/codec_internal.h"
#include "imaging/exif_probe.h"
#include "imaging/psd/psd.h"
#include "imaging/raw_preview.h"

using namespace tvl::imaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const DecodeLimits limits{4096, 4096, 64u << 20};
#if defined(FUZZ_KIND_psd)
  // The reader works on a file descriptor: hand it an in-memory file.
  const int fd = ::memfd_create("psd", 0);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  (void)psd::decode("/proc/self/fd/" + std::to_string(fd));
  (void)psd::find_resource(bytes);
  ::close(fd);
#elif defined(FUZZ_KIND_exif)
  // The reader every caller shares, on a whole file and on a bare block.
  if (auto fields = read_exif_bytes(bytes); fields.ok()) {
    (void)orientation_of(*fields);
    (void)pixel_dimensions_of(*fields);
  }
  (void)read_exif_tiff(bytes);
#elif defined(FUZZ_KIND_raw_preview)
  // The IFD walk over a whole file, and the choice among what it found.
  MemorySource source(bytes);
  if (auto found = find_tiff_previews(source, size); found.ok()) {
    (void)pick_preview(found->jpegs, 512);
  }
#elif defined(FUZZ_KIND_bmp)
  (void)codec::decode_bmp(bytes, limits);
  (void)codec::decode_ico_dib(bytes, limits);
#elif defined(FUZZ_KIND_ico)
  (void)codec::decode_ico(bytes, limits);
#elif defined(FUZZ_KIND_tga)
  (void)codec::decode_tga(bytes, limits);
#elif defined(FUZZ_KIND_pnm)
  (void)codec::decode_pnm(bytes, limits);
#elif defined(FUZZ_KIND_hdr)
  (void)codec::decode_hdr(bytes, limits);
#elif defined(FUZZ_KIND_jpeg)
  DecodeOptions options;
  options.limits = limits;
  (void)codec::decode_jpeg(bytes, options);
  options.jpeg_min_long_edge = 64;
  (void)codec::decode_jpeg(bytes, options);
  // The split decodes of large RAW previews, spread over threads.
  options.jpeg_threads = 4;
  options.jpeg_band_threads = 4;
  (void)codec::decode_jpeg(bytes, options);
#elif defined(FUZZ_KIND_png)
  (void)codec::decode_png(bytes, limits);
#elif defined(FUZZ_KIND_tiff)
  (void)codec::decode_tiff(bytes, limits);
#elif defined(FUZZ_KIND_gif)
  (void)codec::decode_gif(bytes, limits);
#endif
  return 0;
}
