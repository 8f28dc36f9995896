// One run of libjpeg's encoder into memory, set up as encode_jpeg sets it
// up (the defaults of the input colour space, the quality, the accurate
// DCT), shared by the encoders of this library. Internal to the JPEG codec.
#pragma once

#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <functional>
#include <string>
#include <vector>

namespace tvl::imaging::codec {

struct EncoderRun {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  J_COLOR_SPACE in_color_space = JCS_RGB;
  int quality = 75;
  // After the defaults and the quality: sampling, restart markers, raw data.
  std::function<void(jpeg_compress_struct&)> configure;
  // After jpeg_start_compress: hands libjpeg every row. libjpeg's errors
  // jump out of it, so it keeps no object with a destructor of its own.
  std::function<void(jpeg_compress_struct&)> feed;
};

// False with `message` set when libjpeg fails.
bool run_encoder(const EncoderRun& run, std::vector<std::uint8_t>& out, std::string& message);

// Where an encoder writes: into a vector the caller owns, grown as libjpeg
// fills it and cut to the bytes written when it finishes. The vector
// outlives a failed run, so nothing is left to free or freed twice.
struct VectorDestination {
  jpeg_destination_mgr mgr;  // first, so libjpeg's pointer to it is one to the whole
  std::vector<std::uint8_t>* out;
};

// The part of run_encoder before the feed, for a caller that feeds the rows
// itself: creates `cinfo` (its error manager already set, and a setjmp in
// the caller's frame) writing into `dest`, and starts it. `run.feed` is not
// used.
void start_encoder(jpeg_compress_struct& cinfo, const EncoderRun& run, VectorDestination& dest);

}  // namespace tvl::imaging::codec
