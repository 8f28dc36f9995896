// The write command as a process of its own, for timing a whole run from
// start to exit: write_batch of a caption and three keywords over the photos
// named one a line in an argument file. Arguments: ExifTool, "insert" or
// "copy" (how a growing head is written), the caption, the argument file.
// Exits 0 when every photo is written, 2 when one is not.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "exif/native_write.h"
#include "exif/write.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s EXIFTOOL insert|copy CAPTION ARGFILE\n", argv[0]);
    return 1;
  }
  tvl::exif::native_write::set_block_insertion(std::strcmp(argv[2], "copy") != 0);
  std::vector<tvl::exif::PerFileApply> reqs;
  std::ifstream list(argv[4]);
  for (std::string path; std::getline(list, path);)
    if (!path.empty())
      reqs.push_back({path,
                      {tvl::exif::WriteField{"XMP-dc:Description", argv[3], false},
                       tvl::exif::WriteField{"XMP-dc:Subject", "team, match, season", true}}});
  const auto out = tvl::exif::write::write_batch(argv[1], reqs);
  std::size_t failed = 0;
  for (const auto& o : out)
    if (!o.ok && failed++ < 3) std::fprintf(stderr, "%s: %s\n", o.file_path.c_str(), o.error.value_or("").c_str());
  return failed == 0 && out.size() == reqs.size() ? 0 : 2;
}
