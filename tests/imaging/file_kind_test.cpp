#include "imaging/file_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvl::imaging {
namespace {

TEST(FileKind, ClassifiesByTheWholePathText) {
  struct Case {
    const char* path;
    const char* ext;
    FileKind kind;
    bool preview_only;
  };
  const Case cases[] = {
      {"/shoot/IMG_1.JPG", "jpg", FileKind::Raster, false},
      {"/shoot/IMG_1.Jpeg", "jpeg", FileKind::Raster, false},
      {"/shoot/IMG_1.HEIC", "heic", FileKind::Raster, false},
      {"/shoot/a.psb", "psb", FileKind::Raster, false},
      {"/shoot/a.jfif", "jfif", FileKind::Raster, false},
      {"/shoot/IMG_1.CR2", "cr2", FileKind::Raw, false},
      {"/shoot/IMG_1.Dng", "dng", FileKind::Raw, false},
      {"/shoot/IMG_1.srf", "srf", FileKind::Raw, false},
      {"/shoot/IMG_1.3FR", "3fr", FileKind::Raw, false},
      {"/shoot/IMG_1.xmp", "xmp", FileKind::Other, false},
      {"/shoot/clip.mov", "mov", FileKind::Other, false},
      {"/shoot/memo.wav", "wav", FileKind::Other, false},
      {"/shoot/IMG_0001.jpg.xmp", "xmp", FileKind::Other, false},
      {"/Shoot.2024/IMG_0001", "2024/img_0001", FileKind::Other, false},
      {"jpg", "jpg", FileKind::Raster, false},
      {"readme", "readme", FileKind::Other, false},
      {"/shoot/name.", "", FileKind::Other, false},
      {".jpg", "jpg", FileKind::Raster, false},
      {"/shoot/a.gif", "gif", FileKind::Other, false},
      {"/shoot/a.pdf", "pdf", FileKind::Other, true},
      {"/shoot/a.AI", "ai", FileKind::Other, true},
      {"/shoot/a.indd", "indd", FileKind::Other, true},
      {"/shoot/a.JXL", "jxl", FileKind::Other, true},
      // Only ASCII capitals fold: "JPĞ" keeps its non-ASCII letter.
      {"/shoot/a.JP\xC4\x9E", "jp\xC4\x9E", FileKind::Other, false},
      {"/shoot/a.\xC3\x89PS", "\xC3\x89ps", FileKind::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lower_extension(c.path), c.ext);
    EXPECT_EQ(file_kind(c.path), c.kind);
    EXPECT_EQ(is_raster(c.path), c.kind == FileKind::Raster);
    EXPECT_EQ(is_preview_only(c.path), c.preview_only);
  }
}

// The one JPEG rule: the text after the last "." of the whole path, in any
// letter case, is jpg, jpe, jpeg or jfif; a text without "." is taken as the
// extension itself.
TEST(IsJpeg, ByTheTextAfterTheLastDot) {
  struct Case {
    const char* path;
    bool jpeg;
  };
  const Case cases[] = {
      // every extension, in any letter case
      {"/Photos/IMG.JPEG", true},
      {"x.Jfif", true},
      {"/card/IMG_1.JFIF", true},
      {"a.jpe", true},
      {"a.JpE", true},
      {"a.jpg", true},
      {"/Fotos/ÄBC.JPG", true},
      // double extensions: only the last counts
      {"x.jpg.xmp", false},
      {"e.jpeg.bak", false},
      {"IMG_1.png.jpg", true},
      {"IMG_1.CR3.jfif", true},
      // near misses
      {"a.JPG2", false},
      {"a.jp", false},
      {"a.jpgx", false},
      {"a.pjpeg", false},
      {"a.jpg ", false},
      {"a.", false},
      {"", false},
      // no extension: a bare extension is one, a name in a folder is not
      {"jpeg", true},
      {"jfif", true},
      {"photo", false},
      {"/card/jpeg", false},
      // ".jpg" alone, as an extension or a file name
      {".jpg", true},
      {"/card/.JFIF", true},
      // a folder name with a JPEG extension says nothing of what it holds
      {"/dir.jpg/raw", false},
      {"/shoot/DCIM.JPG/", false},
      {"/shoot/DCIM.JPG/IMG_0001", false},
      {"/shoot/DCIM.JPG/IMG_0001.cr2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_jpeg(c.path), c.jpeg) << '"' << c.path << '"';
}

// A RAW and the JPEG or HEIF of its stem in the same folder are one photo;
// two non-RAW files of one stem stay two, and other kinds never pair.
TEST(PhotoCount, APairWithARawIsOnePhoto) {
  struct Case {
    const char* label;
    std::vector<std::string> paths;
    std::size_t photos;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"a pair", {"/s/A_1.JPG", "/s/a_1.cr2"}, 1},
      {"RAW, JPEG and HEIF of one stem", {"/s/x.nef", "/s/x.jpg", "/s/x.heic"}, 1},
      {"JPEG and HEIF without a RAW", {"/s/x.jpg", "/s/x.heic"}, 2},
      {"one stem in two folders", {"/s/x.nef", "/t/x.jpg"}, 2},
      {"a RAW alone and a JPEG alone", {"/s/x.nef", "/s/y.jpg"}, 2},
      {"a PNG does not pair", {"/s/x.nef", "/s/x.png"}, 2},
      {"a sidecar and a clip are files of their own", {"/s/x.nef", "/s/x.xmp", "/s/x.mov"}, 3},
      {"a path given twice", {"/s/x.jpg", "/s/x.jpg"}, 1},
      {"a non-ASCII stem folds its case", {"/s/\xC3\x89T\xC3\x89.JPG", "/s/\xC3\xA9t\xC3\xA9.cr3"}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(photo_count(c.paths), c.photos) << c.label;
}

}  // namespace
}  // namespace tvl::imaging
