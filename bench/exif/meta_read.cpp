// Folder reads: the native prefix read of scan_folder against ExifTool run
// once over the same folder (-j -fast2), on camera-sized files (about 8 MB,
// EXIF dates and an XMP packet up front), cold (every file dropped from the
// page cache first, checked with fincore) and warm; at least 3 rounds, each
// ratio taken against the peer's run of the same round. Arguments: files
// (300), MB per file (8), rounds (5).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  const std::size_t rounds = std::max<std::size_t>(3, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 5);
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

  // Cold rounds start with every file evicted, checked with fincore.
  bool evicted = true;
  auto native = [&](bool cold) {
    if (cold) evicted = bench::drop_cache_checked(paths) && evicted;
    tvl::processing::scan::clear_file_meta_cache();
    bench::Clock clock;
    auto files = tvl::processing::scan::scan_folder(folder, tvl::processing::scan::Recursive::No);
    bench::Figure f{clock.wall(), clock.cpu(), files.size() == count};
    for (const auto& s : files) f.ok = f.ok && s.capture_at.has_value();
    return f;
  };
  // The peer of the row: ExifTool over the same folder, one process, every
  // tag as JSON without the maker notes.
  auto exiftool = [&](bool cold) {
    if (cold) evicted = bench::drop_cache_checked(paths) && evicted;
    platform::ChildCommand c{"/usr/bin/exiftool", {"-j", "-fast2", folder}};
    c.time_limit = std::chrono::minutes(60);
    bench::Clock clock;
    auto run = platform::run_child(c);
    bench::Figure f{clock.wall(), clock.cpu(), run.ok() && run->exit_code == 0 && run->out.size() > count * 100};
    if (!f.ok) std::fprintf(stderr, "exiftool failed: %s\n", run.ok() ? run->err.substr(0, 400).c_str() : "");
    return f;
  };
  std::vector<bench::Figure> nc, nw, ec, ew;
  for (std::size_t r = 0; r < rounds; ++r) {
    nc.push_back(native(true));
    ec.push_back(exiftool(true));
    nw.push_back(native(false));
    ew.push_back(exiftool(false));
  }
  bench::print_rounds("scan_folder, cold", count, nc, &ec);
  bench::print_rounds("scan_folder, warm", count, nw, &ew);
  bench::print_rounds("exiftool -j -fast2, one process, cold", count, ec, nullptr);
  bench::print_rounds("exiftool -j -fast2, one process, warm", count, ew, nullptr);
  if (!evicted) std::printf("(some cold rounds started with pages of the files still cached)\n");
  std::error_code ec_rm;
  std::filesystem::remove_all(dir, ec_rm);
  bool ok = evicted;
  for (const auto* v : {&nc, &nw, &ec, &ew})
    for (const auto& f : *v) ok = ok && f.ok;
  return ok ? 0 : 2;
}
