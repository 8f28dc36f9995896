// Folder reads: the native prefix read of scan_folder against ExifTool run
// once over the whole folder (-@ argument file), on camera-sized files
// (about 8 MB, EXIF dates and an XMP packet up front), cold (every file
// dropped from the page cache first) and warm; wall and CPU time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "processing/scan/scan.h"
#include "processing/scan_fixtures.h"

using namespace tvl;

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const std::size_t size_mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;
  char pattern[] = "/tmp/tvl-bench-exif-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path dir = pattern;
  std::string body = test::minimal_jpeg(
      test::exif_segment(test::date_exif("2024:02:29 12:00:00", "250")) +
      test::xmp_segment("<x:xmpmeta><rdf:Description xmp:Rating='4' photomechanic:Tagged='true'/></x:xmpmeta>") +
      test::jpeg_segment(0xE2, std::string(8000, 'p')));
  // Scan data up to the size of a camera file, before the end marker.
  body.insert(body.size() - 2, size_mb * 1024 * 1024, '\x55');
  const auto base = dir / "base.jpg";
  test::write_file(base, body);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    auto p = dir / "photos" / ("IMG_" + std::to_string(i) + ".jpg");
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::copy_file(base, p);
    paths.push_back(p.string());
  }
  const std::string folder = (dir / "photos").string();
  std::printf("files: %zu of %.1f MB in %s, %ld processors online\n", count, static_cast<double>(body.size()) / 1e6,
              folder.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));

  auto native = [&](bool cold) {
    if (cold) bench::drop_cache(paths);
    tvl::processing::scan::clear_file_meta_cache();
    bench::Clock clock;
    auto files = tvl::processing::scan::scan_folder(folder, tvl::processing::scan::Recursive::No);
    bench::Figure f{clock.wall(), clock.cpu(), files.size() == count};
    for (const auto& s : files) f.ok = f.ok && s.capture_at.has_value();
    return f;
  };
  const std::vector<std::string> options{"-fast", "-s", "-s", "-s", "-EXIF:DateTimeOriginal", "-XMP:Rating"};
  auto exiftool = [&](bool cold) {
    if (cold) bench::drop_cache(paths);
    return bench::exiftool_batch("/usr/bin/exiftool", options, paths, dir / "args.txt");
  };
  const bench::Figure nc = native(true), nw = native(false);
  const bench::Figure ec = exiftool(true), ew = exiftool(false);
  bench::print_row("scan_folder, cold", count, nc, &ec);
  bench::print_row("scan_folder, warm", count, nw, &ew);
  bench::print_row("exiftool -fast, one process, cold", count, ec, nullptr);
  bench::print_row("exiftool -fast, one process, warm", count, ew, nullptr);
  std::printf("per file cold: native %.1f us, ExifTool %.1f us\n", 1e6 * nc.wall / count, 1e6 * ec.wall / count);
  std::error_code ec_rm;
  std::filesystem::remove_all(dir, ec_rm);
  return nc.ok && nw.ok && ec.ok && ew.ok ? 0 : 2;
}
