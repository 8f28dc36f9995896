// Throughput of stamp and merge on generated camera-sized JPEGs (8-12 MB)
// held in memory, against a plain copy of the same bytes, and per-file time
// against ExifTool writing the same fields with -overwrite_original.
//
// Buffers come from a heap that keeps its pages (as a long-running ingest's
// allocator does in steady state), so the figures measure the library and
// the copy rather than first-touch page faults of fresh mappings.
//
// usage: bench_tvl_core_stamp_merge [files=500] [exiftool_files=8]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tvl_core/merge.h"
#include "tvl_core/stamp.h"

using namespace tvl_core;
using Clock = std::chrono::steady_clock;

namespace {

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes s{0xFF, marker};
  put16(s, static_cast<std::uint16_t>(payload.size() + 2));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

// A little-endian EXIF block with a capture date, padded with a thumbnail-like
// run of bytes as camera files carry.
Bytes exif_payload(int n) {
  Bytes b{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto p16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto p32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  p16(1);
  p16(0x8769), p16(4), p32(1), p32(26);
  p32(0);
  p16(1);
  p16(0x9003), p16(2), p32(20), p32(44);
  p32(0);
  char date[21];
  const unsigned k = static_cast<unsigned>(n);
  std::snprintf(date, sizeof date, "2024:%02u:%02u 10:11:12", 1 + k % 12, 1 + k % 28);
  b.insert(b.end(), date, date + 20);
  b.resize(b.size() + 20000, 0x5A);
  return b;
}

// Tables, frame and scan header of a baseline 4000x3000 image; the scan data
// that follows is random bytes with every 0xFF stuffed, ending in EOI.
Bytes image_part(const Bytes& noise, std::size_t scan_len) {
  Bytes b;
  Bytes dqt{0x00};
  for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<std::uint8_t>(1 + i));
  auto s = segment(0xDB, dqt);
  b.insert(b.end(), s.begin(), s.end());
  Bytes sof{8, 0x0B, 0xB8, 0x0F, 0xA0, 1, 1, 0x11, 0};
  s = segment(0xC0, sof);
  b.insert(b.end(), s.begin(), s.end());
  Bytes sos{1, 1, 0, 0, 63, 0};
  s = segment(0xDA, sos);
  b.insert(b.end(), s.begin(), s.end());
  b.insert(b.end(), noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(scan_len));
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

Bytes camera_file(int n, const Bytes& noise, std::mt19937& rng) {
  std::size_t size = 8'000'000 + rng() % 4'000'001;
  Bytes f{0xFF, 0xD8};
  auto exif = segment(0xE1, exif_payload(n));
  f.insert(f.end(), exif.begin(), exif.end());
  Bytes tail = image_part(noise, size - f.size() - 200);
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

const std::vector<WriteField> kFields{
    {"XMP-dc:Title", "Regional final", false},
    {"XMP-dc:Description", "Home team scores in the second half", false},
    {"XMP-dc:Subject", "soccer, final, regional", true},
    {"XMP-dc:Creator", "Ann Photographer", true},
    {"XMP-photoshop:City", "Tromso", false},
    {"XMP-iptcExt:PersonInImage", "A One, B Two", true},
    {"XMP-Tarnsvale:CardFolder", "DCIM/100CANON", false},
};
const std::vector<WriteField> kEdit{{"XMP-dc:Title", "Regional final, replay", false},
                                    {"XMP-iptcCore:CreatorCity", "Oslo", false}};

double seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

bool run_exiftool(const std::vector<std::string>& args) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  int files = argc > 1 ? std::atoi(argv[1]) : 500;
  int exif_files = argc > 2 ? std::atoi(argv[2]) : 8;
  std::mt19937 rng(42);
  Bytes noise(12'100'000);
  for (auto& b : noise) {
    b = static_cast<std::uint8_t>(rng());
    if (b == 0xFF) b = 0xFE;  // keep the scan free of markers
  }

  double copy_s = 0, stamp_s = 0, merge_rw_s = 0, merge_head_s = 0;
  double total_mb = 0;
  std::size_t in_place = 0, refused = 0;
  std::size_t sink = 0;
  for (int n = 0; n < files; ++n) {
    Bytes file = camera_file(n, noise, rng);
    total_mb += static_cast<double>(file.size()) / 1e6;

    // One untimed round first, so every timed round writes into memory the
    // allocator has already mapped.
    {
      Bytes warm(file.begin(), file.end());
      auto a = stamp::stamp(file, kFields);
      auto b = merge::merge(file, kFields);
      sink += warm.size() + (a ? a->size() : 0) + (b ? 1 : 0);
    }
    auto t = Clock::now();
    Bytes copy(file.begin(), file.end());
    copy_s += seconds(t);
    sink += copy[copy.size() / 2];

    t = Clock::now();
    auto stamped = stamp::stamp(file, kFields);
    stamp_s += seconds(t);
    if (!stamped) {
      ++refused;
      continue;
    }

    // Merge into a file without XMP: the whole file is rewritten.
    t = Clock::now();
    auto rewritten = merge::merge(file, kFields);
    merge_rw_s += seconds(t);
    if (!rewritten) ++refused;

    // Merge into the stamped file, as the native writer does: the first 256 KiB.
    ByteView head(stamped->data(), std::min<std::size_t>(stamped->size(), merge::kHeadLimit));
    t = Clock::now();
    auto patched = merge::merge(head, kEdit);
    merge_head_s += seconds(t);
    if (patched && std::holds_alternative<merge::MergeOutcome::InPlace>(patched->value)) ++in_place;
    sink += stamped->size();
  }

  std::printf("files=%d  total=%.0f MB  refused=%zu  in-place=%zu/%d\n", files, total_mb, refused, in_place, files);
  std::printf("%-34s %9.0f MB/s  %7.2f ms/file\n", "plain copy", total_mb / copy_s, 1e3 * copy_s / files);
  std::printf("%-34s %9.0f MB/s  %7.2f ms/file  (%.2fx copy time)\n", "stamp", total_mb / stamp_s,
              1e3 * stamp_s / files, stamp_s / copy_s);
  std::printf("%-34s %9.0f MB/s  %7.2f ms/file  (%.2fx copy time)\n", "merge, rewrite of the whole file",
              total_mb / merge_rw_s, 1e3 * merge_rw_s / files, merge_rw_s / copy_s);
  std::printf("%-34s %9.0f MB/s  %7.3f ms/file  (file MB per second of merge time)\n",
              "merge, in-place from 256 KiB head", total_mb / merge_head_s, 1e3 * merge_head_s / files);

  if (exif_files > 0) {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("tvl-core-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::vector<std::string> args{"exiftool", "-q", "-overwrite_original"};
    for (const WriteField& f : kFields) {
      if (f.list) {
        std::string v = f.value;
        std::size_t at;
        while (!v.empty()) {
          at = v.find(", ");
          args.push_back("-" + f.tag + "=" + v.substr(0, at));
          v = at == std::string::npos ? "" : v.substr(at + 2);
        }
      } else {
        args.push_back("-" + f.tag + "=" + f.value);
      }
    }
    // ExifTool knows nothing of the application's schema; leave that one out.
    std::erase_if(args, [](const std::string& a) { return a.starts_with("-XMP-Tarnsvale"); });
    double exif_s = 0;
    int ok = 0;
    for (int n = 0; n < exif_files; ++n) {
      Bytes file = camera_file(n, noise, rng);
      std::string path = dir + "/f" + std::to_string(n) + ".jpg";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      std::vector<std::string> a = args;
      a.push_back(path);
      auto t = Clock::now();
      ok += run_exiftool(a) ? 1 : 0;
      exif_s += seconds(t);
    }
    std::filesystem::remove_all(dir);
    double per_file = exif_s / exif_files;
    std::printf("%-34s %9.0f MB/s  %7.1f ms/file  (%d of %d written)\n", "exiftool -overwrite_original",
                (total_mb / files) / per_file, 1e3 * per_file, ok, exif_files);
    std::printf("per file, exiftool vs stamp: %.0fx   vs merge rewrite: %.0fx   vs merge in-place: %.0fx\n",
                per_file / (stamp_s / files), per_file / (merge_rw_s / files), per_file / (merge_head_s / files));
  }
  return sink == 0xFFFFFFFF ? 1 : 0;
}
