// libjpeg's decompressor over bytes in memory, its header read: for tests
// that set it up as they need and compare with its own decode. A fatal
// error ends the test binary (libjpeg's default), which only a broken
// fixture meets.
#pragma once

#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <vector>

namespace tvl::imaging::test {

struct LibjpegReader {
  explicit LibjpegReader(const std::vector<std::uint8_t>& bytes) {
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
  }
  ~LibjpegReader() { jpeg_destroy_decompress(&cinfo); }
  LibjpegReader(const LibjpegReader&) = delete;
  LibjpegReader& operator=(const LibjpegReader&) = delete;

  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
};

}  // namespace tvl::imaging::test
