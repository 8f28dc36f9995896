// Previews and thumbnails: sizes, orientation, the ICC profile, the
// recorded generation settings, and a thumbnail made from the stored
// preview.
#include <gtest/gtest.h>

#include <fstream>

#include "db/settings.h"
#include "features/catalog/catalog.h"
#include "features/catalog/catalog_fixture.h"
#include "features/catalog/catalog_internal.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/preview_files.h"
#include "processing/thumbnails/render.h"

namespace tvl::commands::catalog::test {
namespace {

using tvl::processing::thumbnails::write_raw_preview_jpeg;

// A picture that can't be decoded records a failure but doesn't end the test. It yields 0 by 0, so
// the caller's size comparison fails as well and no failed result is dereferenced.
std::pair<std::uint32_t, std::uint32_t> size_of(const fs::path& jpeg) {
  auto img = imaging::decode_any(jpeg);
  EXPECT_TRUE(img.ok()) << jpeg;
  return img.ok() ? std::pair{img->width, img->height} : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

class CatalogDerivatives : public CatalogCommands {
 protected:
  // The assertion returns from this helper only, so a failed write marks the test as failed while
  // its body runs on.
  void set(const char* key, const char* value) {
    ASSERT_TRUE(pool_->write([&](db::Connection& c) { return db::upsert_setting(c, key, value); }).ok());
  }
  // The query names a kind but no asset, so it is only unambiguous while the catalog holds a
  // single asset. A failed query or a missing row gives an empty path.
  fs::path derivative(const char* kind) {
    auto row = pool_->write([&](db::Connection& c) {
      return c.query_row("SELECT file_path FROM cat_derivatives WHERE kind = ?1", {kind});
    });
    EXPECT_TRUE(row.ok() && row->has_value());
    return row.ok() && row->has_value() ? fs::path((**row).text_at(0).value_or("")) : fs::path();
  }
};

TEST_F(CatalogDerivatives, SizesFollowTheSettingsAndTheOrientation) {
  set("catalog_preview_dim", "1024");
  set("catalog_preview_quality", "99");
  struct Case {
    const char* label;
    std::uint32_t w, h;
    const char* orientation;
    std::pair<std::uint32_t, std::uint32_t> preview, thumb, asset;
  };
  // The long edge is brought to the limit and the short edge rounded down: 1200x800 gives 800 *
  // 1024 / 1200 = 682.67, so 682, and 800 * 512 / 1200 = 341.33, so 341. Orientation 6 swaps the
  // edges in all three expected sizes.
  const std::vector<Case> cases = {
      {"landscape", 1200, 800, nullptr, {1024, 682}, {512, 341}, {1200, 800}},
      {"orientation 6 turns it", 1200, 800, "6", {682, 1024}, {341, 512}, {800, 1200}},
      {"small pictures are not enlarged", 400, 300, nullptr, {400, 300}, {400, 300}, {400, 300}},
      {"orientation 6 turns one within the preview", 900, 600, "6", {600, 900}, {341, 512}, {600, 900}},
      // Decoded at half size, which still covers the preview: the photo's own size is recorded.
      {"a large photo keeps its size", 2400, 1600, nullptr, {1024, 682}, {512, 341}, {2400, 1600}},
      {"a large photo turned by orientation 6", 2400, 1600, "6", {682, 1024}, {341, 512}, {1600, 2400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(photos_);
    // The queries below don't filter by asset, so the previous case's asset has to go first. On
    // the first pass the table is empty and COALESCE supplies 0 in place of NULL.
    ok("catalog_remove_assets", {{"assetIds", Json::array({scalar("SELECT COALESCE(MAX(id), 0) FROM cat_assets")})}});
    // The last argument differs in every case, even between pictures of equal size: 2000 for the
    // plain 1200x800 one and 2001 for the turned one.
    write_jpeg(photos_ / "p.jpg", c.w, c.h, static_cast<int>(c.w + c.h) + (c.orientation ? 1 : 0));
    // The # suffix makes ExifTool take the value as the raw number rather than as its printed
    // description.
    if (c.orientation) exiftool_set(photos_ / "p.jpg", {std::string("-Orientation#=") + c.orientation});
    ingest(photos_);
    EXPECT_EQ(size_of(derivative("preview")), c.preview);
    EXPECT_EQ(size_of(derivative("thumb")), c.thumb);
    EXPECT_EQ(scalar("SELECT width FROM cat_assets"), c.asset.first);
    EXPECT_EQ(scalar("SELECT height FROM cat_assets"), c.asset.second);
    // The recorded dimension is the limit, not the resulting size: the 400x300 picture has 1024
    // here too.
    EXPECT_EQ(scalar("SELECT gen_dim FROM cat_derivatives WHERE kind = 'preview'"), 1024);
    // The setting asks for 99, but the quality recorded is capped at 95.
    EXPECT_EQ(scalar("SELECT gen_quality FROM cat_derivatives WHERE kind = 'preview'"), 95);
    EXPECT_EQ(scalar("SELECT gen_dim FROM cat_derivatives WHERE kind = 'thumb'"), 512);
  }
}

TEST_F(CatalogDerivatives, TheIccProfileIsKeptAndAMissingThumbnailComesFromThePreview) {
  // A JPEG segment's length field has 16 bits, so 70000 bytes can't fit in one and the profile
  // must be split and joined again.
  const std::vector<std::uint8_t> profile(70000, 7);  // two APP2 segments
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{900} * 600 * 3, 128);
  auto bytes = imaging::encode_jpeg(imaging::DecodedImage::rgb8(900, 600, px), 90, profile);
  ASSERT_TRUE(bytes.ok());
  std::ofstream(photos_ / "icc.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  ingest(photos_);
  EXPECT_EQ(imaging::read_icc_profile(derivative("preview")), profile);
  EXPECT_EQ(imaging::read_icc_profile(derivative("thumb")), profile);

  // The preview is replaced by a smaller picture so that the thumbnail
  // shows where it came from.
  write_jpeg(derivative("preview"), 300, 200, 4);
  fs::remove(derivative("thumb"));
  // With the size cleared, the width read at the end must have been written by the second ingest.
  ASSERT_TRUE(
      pool_->write([](db::Connection& c) { return c.execute("UPDATE cat_assets SET width = NULL, height = NULL"); })
          .ok());
  ingest(photos_);
  EXPECT_EQ(size_of(derivative("thumb")), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  EXPECT_EQ(scalar("SELECT width FROM cat_assets"), 300);
}

TEST_F(CatalogDerivatives, WriteRawPreviewJpegWritesOneUprightFile) {
  write_jpeg(photos_ / "s.jpg", 800, 400, 1);
  exiftool_set(photos_ / "s.jpg", {"-Orientation#=8"});
  auto size = write_raw_preview_jpeg(photos_ / "s.jpg", dir_.path() / "out.jpg", std::nullopt, 200, 80);
  ASSERT_TRUE(size.ok()) << size.error().full();
  // The returned size is that of the upright source, while the file written is scaled to the limit
  // of 200: 400x800 becomes 100x200.
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{400, 800}));
  EXPECT_EQ(size_of(dir_.path() / "out.jpg"), (std::pair<std::uint32_t, std::uint32_t>{100, 200}));
  auto bad = write_raw_preview_jpeg(photos_ / "none.jpg", dir_.path() / "out2.jpg", std::nullopt, 200, 80);
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(fs::exists(dir_.path() / "out2.jpg"));
}

}  // namespace
}  // namespace tvl::commands::catalog::test
