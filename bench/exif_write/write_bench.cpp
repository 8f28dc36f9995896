// write_batch against ExifTool on N copies of one camera-sized JPEG (6000 ×
// 4000, about 8 MB, with an EXIF block): a caption and three keywords. The
// first write inserts XMP and IPTC (blocks inserted at the front where the
// file system allows, else a new file whose image data the file system
// shares with the old one, or that direct I/O copies); the second changes
// them again (patches within the padding). The file system of the folder is
// printed with the figures.
// ExifTool runs once over the whole batch (-@ argument file); each of our
// writes is a process of its own too (bench_exif_write_run), both timed from
// start to exit. Every pass starts with the files dropped from the page cache
// (checked with fincore); the re-writes run for at least 3 rounds and print
// the min and median. Arguments: files (300), a folder to keep the files in,
// rounds (3).
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../exif/bench_util.h"
#include "platform/child_spawn.h"

namespace fs = std::filesystem;
using tvl::bench::Figure;
using tvl::platform::ChildCommand;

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
  ChildCommand c{"/usr/bin/cjpeg", {"-quality", "92", "-outfile", out.string(), ppm_path.string()}};
  c.time_limit = std::chrono::minutes(5);
  auto run = tvl::platform::run_child(c);
  fs::remove(ppm_path);
  if (!run.ok() || run->exit_code != 0) return false;
  // The EXIF block a camera writes.
  ChildCommand e{kExifTool,
                 {"-overwrite_original", "-Make=Tarnsvale", "-Model=Bench Camera",
                  "-DateTimeOriginal=2025:06:01 10:00:00", "-ExposureTime=1/500", "-ISO=400", out.string()}};
  auto ex = tvl::platform::run_child(e);
  return ex.ok() && ex->exit_code == 0;
}

std::string file_system(const fs::path& folder) {
  struct statfs st {};
  if (::statfs(folder.c_str(), &st) != 0) return "unknown";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs";
    case 0x2011BAB0:
      return "exfat";
    default:
      return "other";
  }
}

std::vector<std::string> copies(const fs::path& base, const fs::path& dir, std::size_t n) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    const fs::path p = dir / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    fs::copy_file(base, p);
    paths.push_back(p.string());
  }
  return paths;
}

// One write command as a whole process (bench_exif_write_run beside this
// program), timed from the start of the child to its exit.
Figure native_pass(const std::vector<std::string>& paths, const std::string& caption, bool insert,
                   const fs::path& argfile, bool& evicted) {
  {
    std::ofstream f(argfile);
    for (const auto& p : paths) f << p << '\n';
  }
  evicted = tvl::bench::drop_cache_checked(paths) && evicted;
  const fs::path runner = fs::read_symlink("/proc/self/exe").parent_path() / "bench_exif_write_run";
  ChildCommand c{runner.string(), {kExifTool, insert ? "insert" : "copy", caption, argfile.string()}};
  c.time_limit = std::chrono::minutes(60);
  tvl::bench::Clock clock;
  auto run = tvl::platform::run_child(c);
  Figure f{clock.wall(), clock.cpu(), run.ok() && run->exit_code == 0};
  if (!f.ok)
    std::fprintf(stderr, "write run failed: %s\n",
                 run.ok() ? run->err.substr(0, 400).c_str() : run.error().full().c_str());
  return f;
}

Figure exiftool_pass(const std::vector<std::string>& paths, const std::string& caption, const fs::path& argfile,
                     bool& evicted) {
  evicted = tvl::bench::drop_cache_checked(paths) && evicted;
  return tvl::bench::exiftool_batch(
      kExifTool,
      {"-overwrite_original", "-charset", "filename=utf8", "-sep", ", ", "-XMP-dc:Description=" + caption,
       "-XMP-dc:Subject=team, match, season", "-IPTC:Caption-Abstract=" + caption, "-IPTC:Keywords=team, match, season",
       "-Photoshop:IPTCDigest=new"},
      paths, argfile);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const bool keep = argc > 2 && argv[2][0];
  const std::size_t rounds = std::max<std::size_t>(3, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 3);
  fs::path root =
      keep ? fs::path(argv[2]) : fs::temp_directory_path() / ("tvl-write-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const fs::path base = root / "base.jpg";
  if (!make_camera_jpeg(base)) {
    std::fprintf(stderr, "could not make the photo with cjpeg and exiftool\n");
    return 1;
  }
  const auto inserted = copies(base, root / "native-insert", n);
  const auto copied = copies(base, root / "native-copy", n);
  const auto by_exiftool = copies(base, root / "exiftool", n);
  ::sync();
  std::printf("files: %zu copies of a %.1f MB 6000x4000 JPEG in %s (%s), %ld processors online\n", n,
              static_cast<double>(fs::file_size(base)) / 1e6, root.c_str(), file_system(root).c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));

  const std::string a = "Home side warming up before the final", b = "Away side warming up before the final";
  bool evicted = true;
  const fs::path args = root / "args.txt";
  const Figure ins1 = native_pass(inserted, a, true, args, evicted);
  const Figure copy1 = native_pass(copied, a, false, args, evicted);
  const Figure et1 = exiftool_pass(by_exiftool, a, args, evicted);
  // Re-writes: the caption changes every round, so each round patches.
  std::vector<Figure> ins, copy, et;
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::string& caption = r % 2 == 0 ? b : a;
    ins.push_back(native_pass(inserted, caption, true, args, evicted));
    copy.push_back(native_pass(copied, caption, true, args, evicted));
    et.push_back(exiftool_pass(by_exiftool, caption, args, evicted));
  }

  using tvl::bench::print_row;
  std::printf("each write is one whole process, timed from its start to its exit\n");
  print_row("first write, blocks inserted", n, ins1, &et1);
  print_row("first write, new file (shared or direct)", n, copy1, &et1);
  print_row("exiftool first write, one process", n, et1, nullptr);
  tvl::bench::print_rounds("re-write in place (after insertion)", n, ins, &et);
  tvl::bench::print_rounds("re-write in place (after copy)", n, copy, &et);
  tvl::bench::print_rounds("exiftool re-write, one process", n, et, nullptr);
  if (!evicted) std::printf("(some passes started with pages of the files still cached)\n");
  if (!keep) fs::remove_all(root);
  bool ok = ins1.ok && copy1.ok && et1.ok && evicted;
  for (const auto* v : {&ins, &copy, &et})
    for (const auto& f : *v) ok = ok && f.ok;
  return ok ? 0 : 2;
}
