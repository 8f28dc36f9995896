// Child of the crash tests, killed at random moments by its parent.
//   write <in-place|insert|copy> <photo> <base> <caption a> <caption b> <journals>
//     in-place: writes the two captions in turn (patches where the photo
//     lies); insert and copy: puts the photo back to `base` (no metadata)
//     and writes the next caption as a first write, with block insertion on
//     or off; the journals go to the folder `journals`. Prints "ready" after
//     the first write.
//   replay <journals>: replays the owed write journals and ends.
//   exit-at <journal-synced|photo-patched> <photo> <caption> <journals>:
//     writes the caption in place and ends the process at that step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "exif/journal_replay.h"
#include "exif/native_write.h"
#include "exif/write_journal.h"

namespace {

// The photo replaced by the base bytes, with the photo's mode, as one rename.
bool restore(const std::string& photo, const std::string& base) {
  std::ifstream in(base, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  struct stat st;
  if (::stat(photo.c_str(), &st) != 0) return false;
  const std::string tmp = photo + ".restore";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ok && ::fchmod(fd, st.st_mode & 07777) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), photo.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "replay") {
    tvl::exif::journal::set_journal_folder(argv[2]);
    tvl::exif::journal::replay_owed();
    return 0;
  }
  if (argc == 6 && std::string(argv[1]) == "exit-at") {
    using tvl::exif::native_write::PatchStep;
    const PatchStep at = std::string(argv[2]) == "journal-synced" ? PatchStep::JournalSynced : PatchStep::PhotoPatched;
    tvl::exif::journal::set_journal_folder(argv[5]);
    tvl::exif::native_write::set_patch_step_hook([at](PatchStep step, const std::filesystem::path&) {
      if (step == at) std::_Exit(0);
    });
    tvl::exif::native_write::write_batch_native({{argv[3], {{"XMP-dc:Description", argv[4], false}}}});
    return 3;  // the step was never reached
  }
  if (argc != 8 || std::string(argv[1]) != "write") return 2;
  tvl::exif::journal::set_journal_folder(argv[7]);
  const std::string mode = argv[2], photo = argv[3], base = argv[4];
  const std::string captions[2] = {argv[5], argv[6]};
  const bool first_writes = mode != "in-place";
  tvl::exif::native_write::set_block_insertion(mode == "insert");
  for (unsigned long i = 0;; ++i) {
    if (first_writes && !restore(photo, base)) {
      std::fprintf(stderr, "could not put the base photo back\n");
      return 1;
    }
    std::vector<tvl::exif::PerFileApply> reqs{
        {photo, {{"XMP-dc:Description", captions[i % 2], false}, {"XMP-dc:Subject", "k1, k2, k3", true}}}};
    auto out = tvl::exif::native_write::write_batch_native(reqs);
    if (!out[0] || !out[0]->ok) {
      std::fprintf(stderr, "write failed: %s\n", out[0] ? out[0]->error.value_or("").c_str() : "not taken");
      return 1;
    }
    if (i == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
