// Exports: unique names that never overwrite, the preferred original, the
// preview named from its photo with the catalog's fields baked in, the error
// cap, and the single-file copy.
#include "features/catalog_derivatives/export.h"

#include <gtest/gtest.h>

#include <fstream>

#include "features/catalog/catalog_store.h"
#include "features/catalog_derivatives/derivatives_fixture.h"

namespace tvl::features::catalog_derivatives::test {
namespace {

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CopyUnique, TakenNamesGetTheNextNumberAndNothingIsReplaced) {
  tvl::test::TempDir dir;
  const fs::path src = dir.path() / "src.bin", out = dir.path() / "out";
  fs::create_directories(out);
  std::ofstream(src) << "new bytes";
  // This name is taken before the first copy, so the numbering has to step over it.
  std::ofstream(out / "IMG_0001 2.JPG") << "someone else's";
  struct Case {
    const char* wanted;
    const char* written;
  };
  // The cases share one folder and run in order. The second IMG_0001.JPG finds both the plain name
  // and " 2" taken and becomes " 3". The number goes before the last extension, as in "a.b 2.jpg",
  // while ".info" counts as a name without one and gets it at the end.
  const Case cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"}, {"IMG_0001.JPG", "IMG_0001 3.JPG"}, {".info", ".info"}, {".info", ".info 2"},
      {"a.b.jpg", "a.b.jpg"},           {"a.b.jpg", "a.b 2.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto written = copy_unique(src, out, c.wanted);
    ASSERT_TRUE(written.ok()) << written.error().full();
    EXPECT_EQ(written->filename(), c.written);
    EXPECT_EQ(slurp(*written), "new bytes");
  }
  EXPECT_EQ(slurp(out / "IMG_0001 2.JPG"), "someone else's");
  // No staging file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
  // Six copies plus the file that was there beforehand.
  EXPECT_EQ(files, 7u);
}

TEST(ChooseCandidate, ThePreferredVolumeAndFolderWinElseTheFirst) {
  auto cand = [](std::int64_t volume, const std::string& rel) {
    ExportCandidate c;
    c.instance.volume_id = volume;
    c.instance.rel_path = rel;
    // The path repeats rel_path so that the expectations can tell which candidate was chosen.
    c.path = rel;
    return c;
  };
  // The first entry sits in "Game 2", a namesake of "Game", so comparing only the leading text
  // would pick the wrong file for the folder "2024/Game".
  const std::vector<ExportCandidate> list{cand(1, "2024/Game 2/IMG_3.JPG"), cand(2, "x/IMG_1.JPG"),
                                          cand(1, "2024/Game/Sub/IMG_2.JPG")};
  struct Case {
    std::optional<std::int64_t> volume;
    std::optional<std::string> folder;
    const char* chosen;
  };
  // An empty folder matches anything on the volume. Volume and folder must both match: for volume
  // 2 with "nowhere" the choice falls back to the first of the whole list, not to volume 2's own
  // file.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "2024/Game 2/IMG_3.JPG"},
      {2, std::nullopt, "x/IMG_1.JPG"},
      {1, "2024/Game", "2024/Game/Sub/IMG_2.JPG"},
      {1, "", "2024/Game 2/IMG_3.JPG"},
      {3, std::nullopt, "2024/Game 2/IMG_3.JPG"},
      {2, "nowhere", "2024/Game 2/IMG_3.JPG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(choose_candidate(list, c.volume, c.folder).path, c.chosen);
  }
}

TEST(BakeArguments, TheCatalogFieldsInTheirTagsTrimmedAndInOrder) {
  ExportAssetFields f;
  // With no field to write there is no argument list at all, and a caption of blanks counts as no
  // field.
  EXPECT_FALSE(bake_arguments(f, "/x/c.jpg"));
  f.caption = "   ";
  EXPECT_FALSE(bake_arguments(f, "/x/c.jpg"));
  // The empty name still produces an argument of its own, whereas the blank supplemental category
  // further down is dropped.
  f.people = R"(["Ann",""])";
  // Text that does not parse as JSON adds no arguments and does not stop the other fields.
  f.keywords = "not json";
  // Zero is a real capture time, the start of 1970, and must not be taken for an unset one.
  f.capture_at = 0;
  f.caption = "  Win ";
  f.event = " Cup ";
  f.supp_categories = R"([" Cup Final ","   "])";
  f.personality = R"(["Star"])";
  // The order matters to this comparison: options first, then the fields, with the file last.
  // Caption and supplemental categories each go out under both an IPTC and an XMP tag.
  EXPECT_EQ(*bake_arguments(f, "/x/c.jpg"),
            (std::vector<std::string>{
                "-overwrite_original", "-q", "-codedcharacterset=utf8", "-XMP-iptcExt:PersonInImage+=Ann",
                "-XMP-iptcExt:PersonInImage+=", "-DateTimeOriginal=1970:01:01 00:00:00", "-IPTC:Caption-Abstract=Win",
                "-XMP-dc:Description=Win", "-XMP-iptcExt:Event=Cup", "-IPTC:SupplementalCategories+=Cup Final",
                "-XMP-photoshop:SupplementalCategories+=Cup Final", "-XMP-getty:Personality+=Star", "/x/c.jpg"}));
}

class ExportTest : public DerivativesTest {
 protected:
  // A preview in the store for the asset.
  fs::path give_preview(std::int64_t asset_id, int seed) {
    // The seed names the file as well as its picture, so it must not repeat within a test or one
    // preview would overwrite another.
    const fs::path p = store_ / fmt::format("p{}.jpg", seed);
    write_jpeg(p, 32, 24, seed);
    EXPECT_TRUE(pool_
                    ->write([&](db::Connection& c) {
                      return db::catalog::upsert_derivative(c, asset_id, "preview", p.string(), 1, 2048, 80);
                    })
                    .ok());
    return p;
  }
  Json export_assets(const std::vector<std::int64_t>& ids, const std::string& kind, Json extra = Json::object()) {
    Json args{{"assetIds", ids}, {"destDir", out_.string()}, {"kind", kind}};
    // Extra arguments are applied last and can replace the three defaults.
    for (const auto& [k, v] : extra.items()) args[k] = v;
    return ok("catalog_export_assets", args);
  }
  // Neither level of this folder exists at the start, so a successful export also shows that the
  // command creates the path.
  fs::path out_ = dir_.path() / "export" / "here";
};

TEST_F(ExportTest, PreviewsAreNamedFromTheirPhotoAndCarryTheCatalogsFields) {
  write_fake_raw(card_ / "IMG_0001.CR3", 1);
  const auto raw = add_asset("IMG_0001.CR3", "raw");
  give_preview(raw, 1);
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return c.execute(
                        "UPDATE cat_assets SET caption = ' Last lap ', people = '[\"Ann Lee\"]' WHERE id = ?1", {raw});
                  })
                  .ok());
  std::int64_t bare = 0;
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    // This asset has no file instance to take a name from, which is why its
                    // preview comes out as photo_preview.jpg.
                    bare = TRY(db::catalog::insert_asset(c, std::string(64, 'f'), std::nullopt));
                    return {};
                  })
                  .ok());
  give_preview(bare, 2);
  std::int64_t none = 0;
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    // An asset without a preview, the one counted as skipped.
                    none = TRY(db::catalog::insert_asset(c, std::string(64, '9'), std::nullopt));
                    return {};
                  })
                  .ok());
  // The drive is unplugged: previews still export, the catalog's fields baked in.
  unplug();
  // The raw asset is listed twice and exported twice, the second time as "IMG_0001_preview 2.jpg".
  // With the bare asset that makes 3 files.
  EXPECT_EQ(export_assets({raw, bare, none, raw}, "preview"),
            (Json{{"files_exported", 3}, {"assets_skipped", 1}, {"errors", Json::array()}}));
  EXPECT_TRUE(fs::exists(out_ / "IMG_0001_preview.jpg"));
  EXPECT_TRUE(fs::exists(out_ / "IMG_0001_preview 2.jpg"));
  EXPECT_TRUE(fs::exists(out_ / "photo_preview.jpg"));
  // The stored caption has a blank at each end, and the tags hold it trimmed.
  EXPECT_EQ(read_tag(out_ / "IMG_0001_preview.jpg", "XMP-dc:Description"), "Last lap");
  EXPECT_EQ(read_tag(out_ / "IMG_0001_preview.jpg", "IPTC:Caption-Abstract"), "Last lap");
  EXPECT_EQ(read_tag(out_ / "IMG_0001_preview.jpg", "XMP-iptcExt:PersonInImage"), "Ann Lee");
}

TEST_F(ExportTest, APreviewFromAConnectedJpegCopiesItsTags) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  // The '#' makes ExifTool take 6 as the raw number instead of a printed description.
  exiftool_set(card_ / "a.jpg", {"-XMP-dc:Description=From the file", "-IFD0:Orientation#=6"});
  const auto id = add_asset("a.jpg");
  give_preview(id, 1);
  EXPECT_EQ(export_assets({id}, "preview")["files_exported"], 1);
  EXPECT_EQ(read_tag(out_ / "a_preview.jpg", "XMP-dc:Description"), "From the file");
  // The preview is already upright: the source's orientation is not copied.
  EXPECT_EQ(read_tag(out_ / "a_preview.jpg", "Orientation"), "");
}

TEST_F(ExportTest, OriginalsComeFromConnectedDrivesOnly) {
  write_jpeg(card_ / "2024/Game/IMG_1.JPG", 64, 48, 1);
  write_jpeg(card_ / "2024/Game/IMG_1.CR2", 16, 16, 2);
  const auto pair = add_asset("2024/Game/IMG_1.JPG", "original");
  add_instance(pair, "2024/Game/IMG_1.CR2", "raw");
  // No such file is on the card, so only the catalog's rows exist for this asset.
  const auto missing = add_asset("gone.jpg");
  EXPECT_EQ(export_assets({pair, missing}, "original"),
            (Json{{"files_exported", 1}, {"assets_skipped", 1}, {"errors", Json::array()}}));
  EXPECT_EQ(slurp(out_ / "IMG_1.JPG"), slurp(card_ / "2024/Game/IMG_1.JPG"));
  // An asset yields one file: the instance with the role "original" is taken over the raw one
  // beside it.
  EXPECT_FALSE(fs::exists(out_ / "IMG_1.CR2"));
  unplug();
  EXPECT_EQ(export_assets({pair}, "original")["assets_skipped"], 1);
}

TEST_F(ExportTest, FailuresAreCappedAtTwentyTextsAndCountedInFull) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 25; ++i) {
    write_jpeg(card_ / fmt::format("f{}.jpg", i), 8, 8, i);
    ids.push_back(add_asset(fmt::format("f{}.jpg", i)));
    // The preview's row stays while its file is deleted, so the export finds a preview to copy and
    // then fails on it.
    fs::remove(give_preview(ids.back(), 100 + i));
  }
  const Json r = export_assets(ids, "preview");
  EXPECT_EQ(r["files_exported"], 0);
  // Failed copies count as skipped too: all 25 are counted, but only the first 20 leave a text.
  EXPECT_EQ(r["assets_skipped"], 25);
  ASSERT_EQ(r["errors"].size(), 20u);
  // Each text begins with the name the export would have had, and the errors follow the order of
  // the ids.
  EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with("f0_preview.jpg: No such file")) << r["errors"][0];
}

TEST_F(ExportTest, BadKindsAndFoldersAreRefusedBeforeAnythingIsWritten) {
  // The kind is matched with its case, and a wrong one is refused even when there are no assets to
  // export.
  EXPECT_EQ(
      fails("catalog_export_assets", {{"assetIds", Json::array()}, {"destDir", out_.string()}, {"kind", "Preview"}}),
      "unknown export kind: Preview");
  EXPECT_FALSE(fs::exists(out_));
  // An empty but valid request still succeeds and creates the destination folder.
  EXPECT_EQ(export_assets({}, "original"),
            (Json{{"files_exported", 0}, {"assets_skipped", 0}, {"errors", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(out_));
}

TEST_F(ExportTest, ASingleFileReplacesItsTargetAndKeepsTheCopyWhenEmbeddingFails) {
  write_jpeg(card_ / "a.jpg", 64, 48, 1);
  const fs::path dest = dir_.path() / "single" / "copy.jpg";
  fs::create_directories(dest.parent_path());
  std::ofstream(dest) << "old";
  // Unlike the export into a folder, this copy replaces a file that already has the name. Success
  // is reported as null.
  EXPECT_EQ(ok("catalog_export_file", {{"srcPath", (card_ / "a.jpg").string()}, {"destPath", dest.string()}}), nullptr);
  EXPECT_EQ(slurp(dest), slurp(card_ / "a.jpg"));
  // An asset that is gone: the copy stays, the command succeeds.
  EXPECT_EQ(ok("catalog_export_file",
               {{"srcPath", (card_ / "a.jpg").string()}, {"destPath", dest.string()}, {"assetId", 424242}}),
            nullptr);
  EXPECT_TRUE(fs::exists(dest));
  // A folder is not accepted as a source, although the path exists.
  EXPECT_EQ(fails("catalog_export_file", {{"srcPath", card_.string()}, {"destPath", dest.string()}}),
            "source not found: " + card_.string());
}

}  // namespace
}  // namespace tvl::features::catalog_derivatives::test
