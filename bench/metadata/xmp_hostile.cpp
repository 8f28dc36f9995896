// Hostile XMP sidecars: the sidecar load (limits, size refusal, bounded
// parse) against plain ExifTool with no limits (the peer) on the same file.
// One case and one side per run, so that the peak resident size of the
// largest child (getrusage) and of this process (VmHWM) are this run's own.
// Arguments: attrs|deep|huge, ours|peer, the count (attributes or levels;
// 400000 by default), the peer's time limit in seconds (120).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/process_memory.h"
#include "exif/exiftool.h"
#include "features/metadata/metadata_files.h"
#include "platform/child_spawn.h"

using namespace tvl;
namespace fs = std::filesystem;

namespace {

const std::string kHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
const std::string kTail = "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

void make(const fs::path& p, const std::string& kind, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << kHead;
  if (kind == "attrs") {
    for (std::size_t i = 0; i < n; ++i) out << " xmp:a" << i << "=\"v\"";
    out << "/>";
  } else if (kind == "deep") {
    out << "><xmp:a>";
    for (std::size_t i = 0; i < n; ++i) out << "<b>";
    out << "x";
    for (std::size_t i = 0; i < n; ++i) out << "</b>";
    out << "</xmp:a></rdf:Description>";
  } else {
    out << ">";
    out.close();
    fs::resize_file(p, 200u << 20);
    return;
  }
  out << kTail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_xmp_hostile attrs|deep|huge ours|peer [count] [peer seconds]\n");
    return 2;
  }
  const std::string kind = argv[1], side = argv[2];
  const std::size_t n = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 400000;
  const long peer_seconds = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 120;
  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool) return 1;
  char pattern[] = "/tmp/tvl-bench-xmp-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path file = fs::path(pattern) / "hostile.xmp";
  make(file, kind, n);

  const auto started = std::chrono::steady_clock::now();
  std::string outcome;
  if (side == "ours") {
    auto answer = commands::metadata::load_xmp_file(*exiftool, file.string());
    outcome = answer ? "answered" : answer.error().message();
  } else {
    platform::ChildCommand c{*exiftool, {"-j", "-G1", "-a", "-all:all", "--", file.string()}};
    c.time_limit = std::chrono::seconds(peer_seconds);
    auto run = platform::run_child(c);
    outcome = !run ? "not started" : run->timed_out ? "stopped by the bench" : "exit " + std::to_string(run->exit_code);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("%-5s %-4s size %6.1f MB  %7.2f s  ExifTool peak %6ld MiB  ours peak %5ld MiB  %s\n", kind.c_str(),
              side.c_str(), static_cast<double>(fs::file_size(file)) / 1048576.0, secs, children.ru_maxrss / 1024,
              bench::status_mib("VmHWM:"), outcome.c_str());
  fs::remove_all(pattern);
  return 0;
}
