// The date backfill test and the selection over a batch of paths.
#include <gtest/gtest.h>

#include <map>

#include "support.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

using testing::jpeg_with;
using testing::rec;

Bytes ps_with(const std::vector<iim::IimRecord>& recs, int iptc_resources = 1) {
  std::vector<iim::ImageResource> res;
  for (int i = 0; i < iptc_resources; ++i) res.push_back({0x0404, {}, iim::encode_records(recs)});
  return testing::app13_segment(iim::encode_resources(res));
}

Bytes clean_exif() { return testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})); }

// Files held in memory, read the way the application reads them.
class MemoryFiles : public FileSource {
 public:
  std::map<std::string, Bytes> files;
  bool is_raster(std::string_view path) const override {
    std::string p(path);
    for (const char* ext : {".jpg", ".jpeg", ".JPG", ".png", ".tif", ".jfif", ".jpe"})
      if (p.ends_with(ext)) return true;
    return false;
  }
  std::optional<HeadTail> read_head_tail(std::string_view path, std::uint64_t limit) const override {
    auto it = files.find(std::string(path));
    if (it == files.end() || it->second.size() < 64) return std::nullopt;
    const Bytes& b = it->second;
    HeadTail ht;
    ht.head.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, b.size())));
    ht.tail.assign(b.end() - 64, b.end());
    return ht;
  }
};

TEST(IimDateSettled, Layouts) {
  const auto date = rec(2, 55, "20230715");
  Bytes ps = ps_with({rec(1, 90, "\x1B%G"), date});
  Bytes ifd0_iptc = testing::exif_segment(testing::tiff_block(false, {}, {0x83BB}));
  Bytes ifd0_ps = testing::exif_segment(testing::tiff_block(true, {}, {0x8649}));
  Bytes trailing_zeros = jpeg_with({clean_exif(), ps});
  trailing_zeros.insert(trailing_zeros.end(), 8, 0);
  Bytes axs_trailer = jpeg_with({clean_exif(), ps});
  axs_trailer.insert(axs_trailer.end() - 2, {'A', 'X', 'S'});
  Bytes deep =
      jpeg_with({testing::segment(0xE2, std::string(65000, 'p')), testing::segment(0xE2, std::string(65000, 'p')),
                 testing::segment(0xE2, std::string(65000, 'p')), testing::segment(0xE2, std::string(65000, 'p')),
                 testing::segment(0xE2, std::string(65000, 'p')), ps});
  struct Case {
    const char* label;
    Bytes jpeg;
    bool settled;
  };
  const Case cases[] = {
      {"one eight-digit date, clean EXIF", jpeg_with({clean_exif(), ps}), true},
      {"no EXIF at all", jpeg_with({ps}), true},
      {"second 2:55", jpeg_with({ps_with({date, date})}), false},
      {"date with dashes", jpeg_with({ps_with({rec(2, 55, "2023-07-15")})}), false},
      {"no 2:55", jpeg_with({ps_with({rec(2, 120, "caption")})}), false},
      {"two APP13 segments", jpeg_with({ps, ps}), false},
      {"two EXIF segments", jpeg_with({clean_exif(), clean_exif(), ps}), false},
      {"IPTC inside EXIF IFD0", jpeg_with({ifd0_iptc, ps}), false},
      {"Photoshop data inside EXIF IFD0", jpeg_with({ifd0_ps, ps}), false},
      {"two 0x0404 resources", jpeg_with({ps_with({date}, 2)}), false},
      {"trailing zeros after EOI", trailing_zeros, false},
      {"vendor trailer", axs_trailer, false},
      {"metadata past the first 256 KiB", deep, false},
      {"no APP13", jpeg_with({clean_exif()}), false},
  };
  for (const Case& c : cases) {
    Bytes head(c.jpeg.begin(),
               c.jpeg.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.jpeg.size(), kHeadLimit)));
    Bytes tail(c.jpeg.end() - 64, c.jpeg.end());
    EXPECT_EQ(iim_date_settled(head, tail), c.settled) << c.label;
  }
}

TEST(ExifIptcProbe, Answers) {
  EXPECT_EQ(exif_iptc_probe(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}})), ExifIptcProbe::Clean);
  EXPECT_EQ(exif_iptc_probe(testing::tiff_block(false, {{0x83BB, 2, "x"}})), ExifIptcProbe::Found);
  EXPECT_EQ(exif_iptc_probe(testing::to_bytes("II*\0")), ExifIptcProbe::Malformed);
  Bytes next_bad = testing::tiff_block(false, {});
  next_bad[22] = 0xF0;  // IFD0's next pointer far out of the block
  next_bad[25] = 0x7F;
  EXPECT_EQ(exif_iptc_probe(next_bad), ExifIptcProbe::Malformed);
  Bytes ifd1 = testing::tiff_block(false, {});
  // IPTC in IFD1: the Exif IFD pointer is renamed so the same IFD is reached
  // only as IFD0's next IFD.
  Bytes ifd1_iptc = testing::tiff_block(false, {{0x83BB, 2, "x"}});
  ifd1_iptc[10] = 0x00;
  ifd1_iptc[11] = 0x01;
  ifd1_iptc[22] = 26;
  EXPECT_EQ(exif_iptc_probe(ifd1_iptc), ExifIptcProbe::Found);
  ifd1_iptc[28] = 0x01;  // its tag becomes 0x8301
  EXPECT_EQ(exif_iptc_probe(ifd1_iptc), ExifIptcProbe::Clean);
  auto tb = *carry::tiff_block(ifd1);
  EXPECT_EQ(read_u32_at(tb, 4), 8u);
  EXPECT_FALSE(read_u32_at(tb, ifd1.size() - 3));
}

TEST(NextNeedingDateFix, Selection) {
  Bytes settled = jpeg_with({clean_exif(), ps_with({rec(2, 55, "20230715")})});
  Bytes unsettled = jpeg_with({clean_exif()});
  MemoryFiles files;
  files.files = {{"a.jpg", settled},      {"b.JPG", unsettled}, {"c.png", settled},         {"d.cr3", settled},
                 {"e.jpeg.bak", settled}, {"f.jpg", settled},   {"g.jpg", Bytes(10, 0xFF)}, {"h.jfif", settled}};
  std::vector<std::string> paths{"a.jpg", "b.JPG", "c.png",       "d.cr3", "e.jpeg.bak",
                                 "f.jpg", "g.jpg", "missing.jpg", "h.jfif"};
  PathCursor cursor{paths};
  std::vector<std::string> yielded;
  while (auto p = next_needing_date_fix(cursor, files)) yielded.push_back(*p);
  EXPECT_EQ(yielded, (std::vector<std::string>{"b.JPG", "c.png", "d.cr3", "e.jpeg.bak", "g.jpg", "missing.jpg"}));
  EXPECT_FALSE(next_needing_date_fix(cursor, files));

  std::vector<std::string> none;
  PathCursor empty{none};
  EXPECT_FALSE(next_needing_date_fix(empty, files));
  std::vector<std::string> all_settled{"a.jpg", "f.jpg"};
  PathCursor quiet{all_settled};
  EXPECT_FALSE(next_needing_date_fix(quiet, files));

  for (auto [name, jpeg] :
       {std::pair{"x.JPEG", true}, {"x.jpe", true}, {"x.jpg.png", false}, {"jpg", false}, {"x.", false}})
    EXPECT_EQ(is_jpeg_name(name), jpeg) << name;
}

}  // namespace
}  // namespace tvl_core::merge
