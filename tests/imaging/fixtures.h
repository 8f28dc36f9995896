// Small helpers for the imaging tests: a temporary folder, byte files, and
// running the fixture tools (ImageMagick, cjpeg, heif-enc, exiftool) with an
// argument vector and a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/decoded_image.h"

namespace tvl::imaging::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

struct ToolRun {
  int status = -1;  // exit status, -1 when it could not run or timed out
  std::string out;
};
// Runs a program found on PATH with the arguments, 60 s at most.
ToolRun run_tool(const std::vector<std::string>& argv);
bool have_tool(const std::string& name);

// A width × height RGB picture whose pixels all differ: a gradient with a
// distinct value per channel.
DecodedImage pattern_rgb(std::uint32_t width, std::uint32_t height);
// Gradients under random noise, with a flat band every 256 rows: a photo's
// worth of entropy data, with blocks of every length.
DecodedImage noisy_rgb(std::uint32_t width, std::uint32_t height, unsigned seed);
// Mean per-sample difference of two 8-bit images of equal size.
double mean_difference(const DecodedImage& a, const DecodedImage& b);
// The binary PPM (P6) encoding of an 8-bit RGB image.
std::vector<std::uint8_t> encode_ppm(const DecodedImage& rgb);

// A JPEG with a restart marker after every MCU row (cjpeg -restart 1) in
// which one mid-scan marker carries the number of the marker after it, as
// damaged camera files do; it still ends in its end-of-image marker. Empty
// when cjpeg cannot run.
std::vector<std::uint8_t> restart_damaged_jpeg(const TempDir& dir, std::uint32_t width, std::uint32_t height);

// `rgb` encoded by cjpeg with `flags`, through files in `dir`; throws when
// cjpeg fails.
std::vector<std::uint8_t> cjpeg(const TempDir& dir, const DecodedImage& rgb, const std::vector<std::string>& flags);

// Damaged copies of a good JPEG of some size: cut at several points, with
// and without an end marker behind the cut; with bytes of its entropy data
// changed at random (from `seed`); and with a stray restart marker.
std::vector<std::vector<std::uint8_t>> damaged_jpegs(const std::vector<std::uint8_t>& good, unsigned seed);

// Largest per-sample difference of two 8-bit images of equal size.
int max_difference(const DecodedImage& a, const DecodedImage& b);

}  // namespace tvl::imaging::test
