// Headshot indexing and the embedding heal with the fixture models: Person
// ID checks, the subject created with its first reference, the progress
// events, and references remade from thumbnails after a recogniser change.
#include <gtest/gtest.h>

#include <memory>

#include "contract/processing/detect_run/records.h"
#include "face/engine_status.h"
#include "processing/detect_run/index_headshots.h"
#include "processing/detect_run/run_fixture.h"

namespace tvl::detect_run_test {
namespace {

namespace ih = tvl::processing::index_headshots;

// One call carries every item, and the statuses are compared in input order, so each row pins one
// outcome. The second "A1" is refused because of the first row of the same call, while "P9"
// collides with a subject stored beforehand; swapping the two "A1" rows would swap which one is
// created.
TEST(IndexHeadshots, ItemsAreCreatedRefusedAndReported) {
  RunFixture f;
  f.exec("INSERT INTO categories (id, organization_id, name) VALUES (3, 1, 'Football')");
  // The team name is only blanks, and the created subject is expected to end with a NULL
  // team_or_group rather than two spaces.
  f.exec("INSERT INTO subcategories (id, category_id, name, team_name) VALUES (4, 3, 'U12', '  ')");
  f.subject(9, "NULL", false);  // Person ID "P9" is taken
  const std::string face = f.photo("face.jpg");
  const std::string dark = (f.dir() / "dark.jpg").string();
  // An all-black JPEG decodes but shows no face, which keeps "no_face" apart from the "error" of a
  // file that does not exist.
  face::test::write_jpeg(dark, face::test::square_photo(320, 240, {0, 0, 0, 0}));
  // The padded " 7 " and " GK " are expected to be stored as "7" and "GK", and a Person ID of
  // blanks counts as missing.
  const std::vector<ih::IndexHeadshotInput> items = {
      {face, "Ann Lee", "A1", " 7 ", " GK "},
      {face, "Ann Again", "A1", std::nullopt, std::nullopt},
      {face, "Old", "P9", std::nullopt, std::nullopt},
      {face, "Blank", "  ", std::nullopt, std::nullopt},
      {dark, "Nobody", "N1", std::nullopt, std::nullopt},
      {(f.dir() / "missing.jpg").string(), "Gone", "G1", std::nullopt, std::nullopt},
  };
  auto status = std::make_shared<tvl::face::EngineStatus>();
  // The status has to be registered before the run, because the approval bar text is read back
  // from it afterwards.
  f.state().manage(status);
  const auto result = ih::index_headshots(f.app(), f.state(), f.pool(), {1, 3, 4}, items, {});
  // One reference in the organization: nothing to calibrate, the
  // recogniser's own bars hold, each named with where it came from.
  EXPECT_EQ(status->snapshot().approval_bar,
            "0.430, or 0.390 with a worn number confirming — nothing else confirms while team colour boosting is "
            "off (floor 0.390 and sure bar 0.430 of the recogniser tvl_face_rec_v0.onnx (model id "
            "adaface_ir101_ft_v5): its impostor tail over 1,627 cross-identity pairs of 8 people, at 1 in 100,000 "
            "and 1 in 1,000,000; auto threshold 0.350; the organization's references: 0 impostor pairs, too few to "
            "calibrate) (organization 1)");
  std::vector<std::string> statuses;
  for (const auto& item : result.items) statuses.push_back(item.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"created", "duplicate_external_id", "duplicate_external_id",
                                                "missing_external_id", "no_face", "error"}));
  EXPECT_EQ(ih::to_json(result)["items"][1]["error_message"],
            "A subject with Person ID 'A1' already exists in this organization.");
  // The item statuses add up to six: one created, two duplicates, one without a face, and two
  // errored, which are the missing Person ID and the missing file. The no_thumbnail count stands
  // beside them and is no item's status, so the counts together exceed the number of items.
  EXPECT_EQ(result.created, 1u);
  EXPECT_EQ(result.duplicate, 2u);
  EXPECT_EQ(result.errored, 2u);
  EXPECT_EQ(result.no_face, 1u);
  EXPECT_EQ(result.no_thumbnail, 1u);
  const auto id = std::to_string(*result.items[0].subject_id);
  EXPECT_EQ(f.text("SELECT jersey_number || '|' || position || '|' || COALESCE(team_or_group, 'NULL') FROM subjects "
                   "WHERE id = " +
                   id),
            "7|GK|NULL");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_embeddings WHERE model_version = 'adaface_ir101_ft_v5' AND "
                    "subject_id = " +
                    id),
            1);
  std::size_t events = 0;
  for (const auto& [name, payload] : f.app().events()) {
    if (name == "index-headshots-progress") {
      // The counter steps inside the comparison, so the payloads must read 1, 2, … 6 in order;
      // refused and failed items advance the progress too.
      EXPECT_EQ(payload["completed"], ++events);
    }
  }
  EXPECT_EQ(events, items.size());
}

TEST(EmbeddingHeal, ARecogniserChangeGetsNewReferencesFromThumbnails) {
  RunFixture f;
  const std::string thumb = f.photo("thumb.jpg");
  f.subject(10);
  f.subject(11);
  f.subject(12);
  // Of the three subjects, 10 has a readable thumbnail, 11 points to a file that was never written
  // and 12 has an empty path. Two progress events are expected for the three.
  f.exec("UPDATE subjects SET thumbnail_path = '" + thumb + "' WHERE id = 10");
  f.exec("UPDATE subjects SET thumbnail_path = '" + (f.dir() / "deleted.jpg").string() + "' WHERE id = 11");
  f.exec("UPDATE subjects SET thumbnail_path = '' WHERE id = 12");
  // References made by the recogniser before the change.
  f.reference(10, std::vector<float>(512, 0.04f), "adaface_ir101_ft_v2");
  ih::heal_embeddings(f.app(), f.state());
  // The new row must carry both the current model id and the thumbnail's path, which ties it to
  // the heal and not to the reference inserted above.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = 10 AND model_version = "
                    "'adaface_ir101_ft_v5' AND source_image_path = '" +
                    thumb + "'"),
            1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = 10"), 2) << "the old one stays";
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_embeddings WHERE subject_id <> 10"), 0);
  std::vector<std::string> names;
  // Stays null when no "embeddings-healed" event arrives, so the comparison with 1 below would
  // then fail.
  Json healed;
  for (const auto& [name, payload] : f.app().events()) {
    names.push_back(name);
    if (name == "embeddings-healed") healed = payload;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"index-headshots-progress", "index-headshots-progress", "embeddings-healed"}));
  // Only subject 10 counts as healed; the unreadable thumbnail of subject 11 moves the progress
  // but not this figure.
  EXPECT_EQ(healed, 1);

  // A second start finds nothing to repair but the missing file again.
  RunFixture none({}, false);
  // This subject has a readable thumbnail and no current reference, so there is work to do and the
  // silence comes from the missing engine.
  none.subject(10);
  none.exec("UPDATE subjects SET thumbnail_path = '" + thumb + "' WHERE id = 10");
  ih::heal_embeddings(none.app(), none.state());
  EXPECT_TRUE(none.app().events().empty()) << "without an engine the heal does nothing";
}

}  // namespace
}  // namespace tvl::detect_run_test
