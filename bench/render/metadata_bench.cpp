// A resized send's renders with their metadata carried over, as whole
// processes for run.sh: the send's route (one lasting ExifTool
// for every photo), the route of one ExifTool run per photo, and the peer,
// a shell loop of `exiftool -tagsFromFile` over the same photos (metadata
// alone, no pixels).
//   bench_render_metadata prepare <folder> [count=200]   tagged 6 MP JPEGs
//   bench_render_metadata session <folder>               render, one ExifTool
//   bench_render_metadata per-photo <folder>             render, ExifTool each
// Renders go to <folder>/out, 1600 px on the longer side, quality 85.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif/exiftool.h"
#include "fixtures.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "processing/render/render.h"

namespace {

namespace fs = std::filesystem;
using tvl::imaging::DecodedImage;

DecodedImage scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  tvl::imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < px.size(); ++i) {
    state = state * 1103515245u + 12345u;
    px[i] = static_cast<std::uint8_t>(((i / 3) % w * 255 / w + (state >> 28)) & 0xff);
  }
  return DecodedImage::rgb8(w, h, std::move(px));
}

std::vector<fs::path> sources(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir / "src")) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

int prepare(const std::string& exiftool, const fs::path& dir, int count) {
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "out");
  for (int i = 0; i < std::min(count, 4); ++i) {
    auto bytes = tvl::imaging::encode_jpeg(scene(3000, 2000, static_cast<std::uint32_t>(i)), 90);
    if (!bytes) return 1;
    tvl::imaging::test::write_bytes(dir / "src" / ("base_" + std::to_string(i) + ".jpg"), *bytes);
  }
  tvl::platform::ChildCommand tag{
      exiftool,
      {"-q", "-overwrite_original", "-codedcharacterset=utf8", "-Artist=Åsa Öberg", "-Copyright=© 2026 Lagfoto",
       "-IPTC:Caption-Abstract=Lag 7 – vårmatchen", "-IPTC:Keywords=fotboll",
       "-XMP-dc:Description=Främre raden, från vänster", "-XMP-dc:Subject=lag 7", "-GPSLatitude=59.33",
       "-GPSLatitudeRef=N", "-GPSLongitude=18.07", "-GPSLongitudeRef=E", "-ext", "jpg", (dir / "src").string()}};
  auto run = tvl::platform::run_child(tag);
  if (!run || run->exit_code != 0) return 1;
  for (int i = 0; i < count; ++i) {
    const fs::path p = dir / "src" / ("photo_" + std::to_string(1000 + i) + ".jpg");
    fs::copy_file(dir / "src" / ("base_" + std::to_string(i % std::min(count, 4)) + ".jpg"), p,
                  fs::copy_options::overwrite_existing);
  }
  for (int i = 0; i < std::min(count, 4); ++i) fs::remove(dir / "src" / ("base_" + std::to_string(i) + ".jpg"));
  return 0;
}

int render_all(const std::string& exiftool, const fs::path& dir, bool lasting) {
  tvl::processing::render::RenderSettings settings;
  settings.max_long_edge = 1600;
  settings.jpeg_quality = 85;
  settings.exiftool = exiftool;
  if (lasting) settings.exiftool_sessions = tvl::processing::render::metadata_sessions(exiftool, 1);
  for (const auto& p : sources(dir)) {
    auto out = tvl::processing::render::render_for_send(p, settings, std::nullopt, std::nullopt,
                                                        tvl::processing::render::KeepOrientation::No);
    if (!out) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), out.error().full().c_str());
      return 1;
    }
    tvl::imaging::test::write_bytes(dir / "out" / p.filename(), *out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_render_metadata prepare|session|per-photo <folder> [count=200]\n");
    return 2;
  }
  // As the program does: an ExifTool that dies fails its photo, not the run.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  auto exiftool = tvl::exif::exiftool::resolve_exiftool_path();
  if (!exiftool) {
    std::fprintf(stderr, "%s\n", exiftool.error().full().c_str());
    return 1;
  }
  if (mode == "prepare") return prepare(*exiftool, dir, argc > 3 ? std::atoi(argv[3]) : 200);
  if (mode == "session") return render_all(*exiftool, dir, true);
  if (mode == "per-photo") return render_all(*exiftool, dir, false);
  return 2;
}
