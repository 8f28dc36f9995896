// Side by side with djpeg, in interleaved rounds so that a busy machine
// slows both alike: the full decode of a 24 MP JPEG against djpeg of the
// same file, and the browse thumbnail of RAW stand-ins (TIFF files named
// .nef and .arw whose IFD1 holds the given JPEG as the embedded preview)
// against djpeg of a JPEG of the photo's own size: for the NEF-like file the
// preview itself, for the ARW-like one the 24 MP JPEG (djpeg of its small
// preview is printed as well). djpeg runs as a process writing to
// /dev/null; ours runs in this process, as the program decodes photo after
// photo. djpeg -scale 1/8 of the NEF-like preview shows the floor that its
// entropy decoding sets, and djpeg -scale 1/8 of the ARW-like file's own
// preview the bound of the preview's decode at the thumbnail's DCT scale.
// Prints the load, each round and the min and median of the ratios.
//   bench_imaging_decode <24mp.jpg> <small-preview.jpg> [rounds=5]
// With BENCH_THUMB_LOOP=N set, it only renders the ARW-like thumbnail N
// times, for a profiler (perf record) to see where its time goes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "processing/thumbnails/render.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tvl::imaging::test::run_tool;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double djpeg_ms(const fs::path& jpeg, bool eighth = false) {
  std::vector<std::string> argv{"djpeg", "-outfile", "/dev/null"};
  if (eighth) argv.insert(argv.begin() + 1, {"-scale", "1/8"});
  argv.push_back(jpeg.string());
  const auto start = Clock::now();
  if (run_tool(argv).status != 0) {
    std::fprintf(stderr, "djpeg failed on %s\n", jpeg.c_str());
    std::exit(1);
  }
  return ms_since(start);
}

double decode_ms(const fs::path& jpeg) {
  const auto start = Clock::now();
  auto image = tvl::imaging::decode_any(jpeg);
  const double ms = ms_since(start);
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", jpeg.c_str(), image.error().message().c_str());
    std::exit(1);
  }
  return ms;
}

double thumbnail_ms(const fs::path& raw, const fs::path& out) {
  const auto start = Clock::now();
  auto made = tvl::processing::thumbnails::render_thumbnail(raw, out, std::string("/usr/bin/exiftool"));
  const double ms = ms_since(start);
  if (!made) {
    std::fprintf(stderr, "%s: %s\n", raw.c_str(), made.error().message().c_str());
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* label, const char* goal, const std::vector<double>& ratios) {
  std::printf("  %-52s min %6.2fx  median %6.2fx  (goal %s)\n", label, *std::min_element(ratios.begin(), ratios.end()),
              median(ratios), goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_imaging_decode <24mp.jpg> <small-preview.jpg> [rounds]\n");
    return 2;
  }
  const fs::path big = argv[1];
  const fs::path small = argv[2];
  const int rounds = std::max(3, argc > 3 ? std::atoi(argv[3]) : 5);
  const tvl::imaging::test::TempDir dir;
  const fs::path nef = dir / "DSC_0001.NEF";
  const fs::path arw = dir / "DSC_0002.ARW";
  tvl::imaging::test::write_bytes(nef, tvl::imaging::test::tiff_with_preview(tvl::imaging::test::read_bytes(big), 1));
  tvl::imaging::test::write_bytes(arw, tvl::imaging::test::tiff_with_preview(tvl::imaging::test::read_bytes(small), 1));

  const auto preview_bytes = tvl::imaging::test::read_bytes(small);
  // The preview's decode alone in this process, at the eighth scale (its
  // entropy decoding, no process start) or at the thumbnail's, on one thread
  // as the thumbnail decodes it beside other renders.
  const auto decode_at = [&](std::uint32_t long_edge) {
    tvl::imaging::DecodeOptions options;
    options.jpeg_min_long_edge = long_edge;
    options.jpeg_scales = tvl::imaging::JpegScales::Fast;
    const auto start = Clock::now();
    if (!tvl::imaging::decode_as(preview_bytes, tvl::imaging::ImageFormat::Jpeg, options)) std::exit(1);
    return ms_since(start);
  };
  if (const char* loop = std::getenv("BENCH_THUMB_LOOP")) {
    const int n = std::max(1, std::atoi(loop));
    std::vector<double> ms, eighth, half;
    for (int i = 0; i < n; ++i) {
      ms.push_back(thumbnail_ms(arw, dir / "loop.jpg"));
      eighth.push_back(decode_at(1));
      half.push_back(decode_at(512));
    }
    std::printf(
        "ARW-like thumbnail, %d renders: median %.2f ms; the preview's decode in-process: %.2f ms at 1/8, "
        "%.2f ms at the thumbnail's scale\n",
        n, median(ms), median(eighth), median(half));
    return 0;
  }
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) std::printf("load: %s", line);
    std::fclose(f);
  }
  std::vector<double> full_ratio, nef_ratio, nef_eighth_ratio, arw_ratio, arw_small_ratio, arw_eighth_ratio,
      preview_decode_ratio;
  std::printf(
      "round  djpeg 24MP  decode 24MP  NEF thumb  djpeg 1/8  djpeg small  small 1/8  ARW thumb  its decode   (ms)\n");
  for (int round = 1; round <= rounds; ++round) {
    const double dj_big = djpeg_ms(big);
    const double ours = decode_ms(big);
    // Each round writes a new cache file, as browsing does: replacing a
    // file on ext4 waits for the new one's data.
    const std::string tag = std::to_string(round);
    const double nef_thumb = thumbnail_ms(nef, dir / ("nef-" + tag + ".jpg"));
    const double dj_eighth = djpeg_ms(big, true);
    const double dj_small = djpeg_ms(small);
    const double dj_small_eighth = djpeg_ms(small, true);
    const double arw_thumb = thumbnail_ms(arw, dir / ("arw-" + tag + ".jpg"));
    const double preview_decode = decode_at(512);
    std::printf("%5d  %10.1f  %11.1f  %9.1f  %9.1f  %11.1f  %9.1f  %9.1f  %10.1f\n", round, dj_big, ours, nef_thumb,
                dj_eighth, dj_small, dj_small_eighth, arw_thumb, preview_decode);
    full_ratio.push_back(ours / dj_big);
    nef_ratio.push_back(dj_big / nef_thumb);
    nef_eighth_ratio.push_back(dj_big / dj_eighth);
    arw_ratio.push_back(dj_big / arw_thumb);
    arw_small_ratio.push_back(dj_small / arw_thumb);
    arw_eighth_ratio.push_back(arw_thumb / dj_small_eighth);
    preview_decode_ratio.push_back(preview_decode / dj_small_eighth);
  }
  report("full decode of the 24 MP JPEG / djpeg", "<= 1.2x", full_ratio);
  report("djpeg of the preview / NEF-like thumbnail (speed-up)", ">= 10x", nef_ratio);
  // What the Huffman decoding alone allows: djpeg's eighth-scale decode
  // still reads every coefficient of the preview.
  report("djpeg of the preview / djpeg -scale 1/8 of it (floor)", "-", nef_eighth_ratio);
  report("djpeg of a same-size JPEG / ARW-like thumbnail (speed-up)", ">= 10x", arw_ratio);
  report("djpeg of its small preview / ARW-like thumbnail", "-", arw_small_ratio);
  // Run on one core (taskset -c N) for the figures the preview's decode is
  // held to. The whole thumbnail also resamples to 512 px, encodes, scores
  // its focus on an encoded round trip and writes the file, none of which
  // djpeg's eighth-scale decode (202 px) does.
  report("the preview's decode for the thumbnail / djpeg -scale 1/8", "<= 1.0x on one core", preview_decode_ratio);
  report("ARW-like thumbnail / djpeg -scale 1/8 of its preview", "-", arw_eighth_ratio);
  return 0;
}
