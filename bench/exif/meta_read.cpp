// Files per second of the native prefix read (cold and warm cache) and of the
// ExifTool tag reads, over generated JPEGs carrying EXIF dates and an XMP
// packet.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif/exiftool.h"
#include "exif/read_tags.h"
#include "processing/scan/scan.h"
#include "processing/scan_fixtures.h"

using namespace tvl;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  char pattern[] = "/tmp/tvl-bench-exif-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  const std::string body = test::minimal_jpeg(
      test::exif_segment(test::date_exif("2024:02:29 12:00:00", "250")) +
      test::xmp_segment("<x:xmpmeta><rdf:Description xmp:Rating='4' photomechanic:Tagged='true'/></x:xmpmeta>") +
      test::jpeg_segment(0xE2, std::string(8000, 'p')));
  struct Item {
    std::string path;
    std::uint64_t size;
    processing::scan::FileTime mtime;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < count; ++i) {
    auto p = dir / ("IMG_" + std::to_string(i) + ".jpg");
    test::write_file(p, body);
    struct stat st {};
    ::stat(p.c_str(), &st);
    items.push_back({p.string(), static_cast<std::uint64_t>(st.st_size),
                     {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}});
  }

  processing::scan::clear_file_meta_cache();
  auto t0 = std::chrono::steady_clock::now();
  std::size_t dated = 0;
  for (const auto& it : items)
    dated += processing::scan::read_file_meta(it.path, "direct", "jpg", it.size, it.mtime).capture.has_value();
  const double cold = seconds_since(t0);

  const int warm_rounds = 20;
  t0 = std::chrono::steady_clock::now();
  for (int r = 0; r < warm_rounds; ++r)
    for (const auto& it : items)
      dated += processing::scan::read_file_meta(it.path, "direct", "jpg", it.size, it.mtime).capture.has_value();
  const double warm = seconds_since(t0);

  std::printf("read_file_meta cold: %zu files in %.3f s = %.0f files/s\n", count, cold, count / cold);
  std::printf("read_file_meta warm: %zu files in %.3f s = %.0f files/s (goal: 20000)\n", count * warm_rounds, warm,
              count * warm_rounds / warm);

  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool.ok()) {
    std::printf("read_tags_parallel: skipped (%s)\n", exiftool.error().message().c_str());
  } else {
    std::vector<std::string> paths;
    for (const auto& it : items) paths.push_back(it.path);
    for (auto fast : {exif::write::AllowFast::No, exif::write::AllowFast::Yes}) {
      t0 = std::chrono::steady_clock::now();
      auto read = exif::write::read_tags_parallel(*exiftool, paths, {"ExifIFD:DateTimeOriginal", "XMP-xmp:Rating"},
                                                  exif::write::ViaSidecar::No, fast);
      const double s = seconds_since(t0);
      if (!read.ok()) {
        std::printf("read_tags_parallel failed: %s\n", read.error().full().c_str());
        continue;
      }
      std::size_t filled = 0;
      for (const auto& ft : *read) filled += ft.tags.contains("ExifIFD:DateTimeOriginal");
      std::printf("read_tags_parallel%s: %zu files in %.3f s = %.0f files/s (%zu with dates)\n",
                  fast == exif::write::AllowFast::Yes ? " (fast)" : "", count, s, count / s, filled);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return dated == count * (warm_rounds + 1) ? 0 : 2;
}
