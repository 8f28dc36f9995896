// write_batch against exiftool -overwrite_original: a caption and three
// keywords into N copies of one camera-sized JPEG (6000 × 4000). The first
// native pass inserts XMP and IPTC (a rewrite of each file); the second
// changes them again (patches within the padding).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exif/child_process.h"
#include "exif/write.h"

namespace fs = std::filesystem;
using tvl::exif::Command;
using tvl::exif::PerFileApply;
using tvl::exif::WriteField;

namespace {

const std::string kExifTool = "/usr/bin/exiftool";

bool make_camera_jpeg(const fs::path& out) {
  const std::uint32_t w = 6000, h = 4000;
  std::string ppm = "P6\n6000 4000\n255\n";
  ppm.reserve(ppm.size() + std::size_t{w} * h * 3);
  std::mt19937 rng(7);
  // A smooth picture with sensor-like noise: about the size of a camera JPEG.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = static_cast<int>(rng() % 24);
      ppm.push_back(static_cast<char>((x * 200 / w + n) & 0xFF));
      ppm.push_back(static_cast<char>((y * 200 / h + n) & 0xFF));
      ppm.push_back(static_cast<char>(((x + y) / 40 + n) & 0xFF));
    }
  const fs::path ppm_path = out.string() + ".ppm";
  {
    std::ofstream f(ppm_path, std::ios::binary);
    f.write(ppm.data(), static_cast<std::streamsize>(ppm.size()));
  }
  Command c{"/usr/bin/cjpeg", {"-quality", "92", "-outfile", out.string(), ppm_path.string()}};
  c.time_limit = std::chrono::minutes(5);
  auto run = tvl::exif::run_child(c);
  fs::remove(ppm_path);
  return run.ok() && run->exit_code == 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  fs::path root = argc > 2 && argv[2][0] ? fs::path(argv[2]) : fs::temp_directory_path() / ("tvl-write-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "native");
  fs::create_directories(root / "exiftool");
  const fs::path base = root / "base.jpg";
  if (!make_camera_jpeg(base)) {
    std::fprintf(stderr, "could not make the photo with cjpeg\n");
    return 1;
  }
  std::vector<std::string> native_paths, exiftool_paths;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    fs::copy_file(base, root / "native" / name);
    fs::copy_file(base, root / "exiftool" / name);
    native_paths.push_back((root / "native" / name).string());
    exiftool_paths.push_back((root / "exiftool" / name).string());
  }
  ::sync();
  std::printf("files: %zu copies of a %.1f MB 6000x4000 JPEG in %s\n", n, fs::file_size(base) / 1e6,
              root.c_str());

  auto batch = [&](const std::string& caption) {
    std::vector<PerFileApply> reqs;
    for (const auto& p : native_paths)
      reqs.push_back({p, {WriteField{"XMP-dc:Description", caption, false},
                          WriteField{"XMP-dc:Subject", "team, match, season", true}}});
    auto t0 = std::chrono::steady_clock::now();
    auto out = tvl::exif::write::write_batch(kExifTool, reqs);
    const double s = seconds_since(t0);
    std::size_t failed = 0;
    for (const auto& o : out) failed += !o.ok;
    return std::pair{s, failed};
  };
  auto [s1, f1] = batch("Home side warming up before the final");
  auto [s2, f2] = batch("Away side warming up before the final");

  Command c{kExifTool, {"-overwrite_original", "-charset", "filename=utf8", "-sep", ", ",
                        "-XMP-dc:Description=Home side warming up before the final",
                        "-XMP-dc:Subject=team, match, season",
                        "-IPTC:Caption-Abstract=Home side warming up before the final",
                        "-IPTC:Keywords=team, match, season", "-Photoshop:IPTCDigest=new", "--"}};
  for (const auto& p : exiftool_paths) c.args.push_back(p);
  c.time_limit = std::chrono::minutes(30);
  auto t0 = std::chrono::steady_clock::now();
  auto run = tvl::exif::run_child(c);
  const double se = seconds_since(t0);
  if (!run.ok() || run->exit_code != 0) {
    std::fprintf(stderr, "exiftool failed: %s\n", run.ok() ? run->err.c_str() : run.error().full().c_str());
    return 1;
  }

  const double fe = n / se;
  std::printf("write_batch, first write (insert, rewrite): %8.1f files/s  (%.2f s, %zu failed)  %.1fx ExifTool\n",
              n / s1, s1, f1, (n / s1) / fe);
  std::printf("write_batch, second write (patch):          %8.1f files/s  (%.2f s, %zu failed)  %.1fx ExifTool\n",
              n / s2, s2, f2, (n / s2) / fe);
  std::printf("exiftool -overwrite_original, one run:      %8.1f files/s  (%.2f s)\n", fe, se);
  if (argc <= 2 || !argv[2][0]) fs::remove_all(root);
  return 0;
}
