// Person names read from photos with real ExifTool through the real
// dispatcher: the job ingest with its name resolution and its rows, the
// first-name read for the headshot list, and the matching of ExifTool's
// reply to the requested paths, which never hands one photo's names to
// another photo of the same file name.
#include "features/processing/processing_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "exif/exiftool.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// A small grey JPEG with the given ExifTool assignments written into it.
std::string tagged_jpeg(const fs::path& path, const std::vector<std::string>& assignments) {
  fs::create_directories(path.parent_path());
  auto jpeg = imaging::encode_jpeg(
      imaging::DecodedImage::rgb8(16, 16, imaging::PixelBuffer<std::uint8_t>(16 * 16 * 3, 128)), 90);
  EXPECT_TRUE(jpeg.ok());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  if (!assignments.empty()) {
    platform::ChildCommand cmd{exif::exiftool::resolve_exiftool_path().value(), {"-q", "-overwrite_original"}};
    for (const auto& a : assignments) cmd.arg(a);
    cmd.arg("--").arg(path.string());
    auto run = platform::run_child(cmd);
    EXPECT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error().full());
  }
  return path.string();
}

class PersonNames : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    org_ = org("Harbour");
    job_ = job(org_, "J1");
  }
  std::int64_t add_photo(const std::string& path) { return job_photo(job_, path); }
  // "name=subject" of a photo's rows, by name without regard to case.
  std::string rows_of(std::int64_t photo) {
    std::string out;
    for (const auto& r : ok("processing_photo_iptc_persons", {{"photoId", photo}})) {
      if (!out.empty()) out += "; ";
      out += r["iptc_name"].get<std::string>() + "=" +
             (r["resolved_display_name"].is_null() ? "?" : r["resolved_display_name"].get<std::string>());
    }
    return out;
  }

  std::int64_t org_ = 0, job_ = 0;
};

TEST_F(PersonNames, IngestReadsEachUnreadPhotoAndResolvesByExactDisplayName) {
  const auto ana = subject(org_, "P1", "Ana");
  subject(org_, "P2", "Ana");  // of the organisation only: the assigned Ana wins
  subject(org_, "P3", "Jane");
  subject(org_, "P4", "Bo ");  // a trailing space does not match "Bo"
  assign(job_, ana, "S1");
  const fs::path dir = dir_.path();
  const auto a = add_photo(tagged_jpeg(dir / "a.jpg", {"-XMP-iptcExt:PersonInImage=Doe, Jane"}));
  const auto b =
      add_photo(tagged_jpeg(dir / "b.jpg", {"-XMP-iptcExt:PersonInImage=Ana", "-XMP-iptcExt:PersonInImage=Doe, Jane",
                                            "-XMP-iptcExt:PersonInImage=Ana"}));
  const auto c = add_photo(tagged_jpeg(dir / "c.jpg", {}));
  const auto d = add_photo(tagged_jpeg(dir / "d.jpg", {"-XMP-iptcExt:PersonInImageName=Bo"}));

  const Json first = ok("processing_ingest_iptc_persons", {{"jobId", job_}});
  EXPECT_EQ(first, Json({{"job_id", job_},
                         {"photos_scanned", 4},
                         {"names_extracted", 6},
                         {"names_resolved", 3},
                         {"names_unresolved", 3}}));
  // One text is split at commas; the items of a list are kept whole and a
  // repeated name is stored once.
  EXPECT_EQ(rows_of(a), "Doe=?; Jane=Jane");
  EXPECT_EQ(rows_of(b), "Ana=Ana; Doe, Jane=?");
  EXPECT_EQ(rows_of(c), "");
  EXPECT_EQ(rows_of(d), "Bo=?");
  // A stored name answers every key, null where it names nobody.
  const Json names = ok("processing_photo_iptc_persons", {{"photoId", b}});
  ASSERT_EQ(names.size(), 2u);
  Json resolved = names[0], unresolved = names[1];
  EXPECT_TRUE(resolved["id"].is_number_integer());
  EXPECT_TRUE(resolved["created_at"].is_string());
  resolved.erase("id");
  resolved.erase("created_at");
  EXPECT_EQ(resolved, Json({{"photo_id", b},
                            {"iptc_name", "Ana"},
                            {"resolved_subject_id", ana},
                            {"resolved_display_name", "Ana"},
                            {"resolved_external_id", "P1"}}));
  EXPECT_EQ(unresolved.size(), 7u);
  EXPECT_EQ(unresolved["resolved_subject_id"], nullptr);
  EXPECT_EQ(unresolved["resolved_display_name"], nullptr);
  EXPECT_EQ(unresolved["resolved_external_id"], nullptr);

  // Only the photo without names is read again.
  EXPECT_EQ(ok("processing_ingest_iptc_persons", {{"jobId", job_}})["photos_scanned"], 1);
  EXPECT_EQ(ok("processing_ingest_iptc_persons", {{"jobId", 4242}}), Json({{"job_id", 4242},
                                                                           {"photos_scanned", 0},
                                                                           {"names_extracted", 0},
                                                                           {"names_resolved", 0},
                                                                           {"names_unresolved", 0}}));
}

TEST_F(PersonNames, TwoPhotosOfOneFileNameNeverShareNames) {
  // Stored under another spelling than ExifTool echoes, so only a
  // fallback could match them.
  const fs::path dir = dir_.path();
  tagged_jpeg(dir / "x" / "same.jpg", {"-XMP-iptcExt:PersonInImage=Xena"});
  tagged_jpeg(dir / "y" / "same.jpg", {"-XMP-iptcExt:PersonInImage=Yuri"});
  const auto x = add_photo((dir / "x" / "." / "same.jpg").string());
  const auto y = add_photo((dir / "y" / "same.jpg").string());
  ok("processing_ingest_iptc_persons", {{"jobId", job_}});
  EXPECT_EQ(rows_of(x), "Xena=?");
  EXPECT_EQ(rows_of(y), "Yuri=?");
}

TEST_F(PersonNames, ReadPersonInImageAnswersOneNamePerPathInOrder) {
  const fs::path dir = dir_.path();
  const auto a = tagged_jpeg(dir / "a.jpg", {"-XMP-iptcExt:PersonInImage=Doe, Jane"});
  const auto b = tagged_jpeg(dir / "b.jpg", {"-XMP-iptcExt:PersonInImageName=Bo Lund"});
  const auto c = tagged_jpeg(dir / "c.jpg", {});
  const std::string gone = (dir / "gone.jpg").string();
  const Json r = ok("processing_read_person_in_image", {{"filePaths", {a, b, c, gone, a}}});
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(column(r, "file_path"), (std::vector<Json>{a, b, c, gone, a}));
  EXPECT_EQ(column(r, "person_in_image"), (std::vector<Json>{"Doe", "Bo Lund", nullptr, nullptr, "Doe"}));
  EXPECT_EQ(ok("processing_read_person_in_image", {{"filePaths", Json::array()}}), Json::array());
  EXPECT_NE(fails("processing_read_person_in_image", Json::object()).find("filePaths"), std::string::npos);
}

TEST(PersonNameRules, NamesOfOneElement) {
  const struct {
    const char* label;
    const char* element;
    std::vector<std::string> names;
    Json first;
  } cases[] = {
      {"a text splits at commas", R"({"PersonInImage": "Doe, Jane"})", {"Doe", "Jane"}, "Doe"},
      {"a list keeps its items whole", R"({"PersonInImage": ["Doe, Jane"]})", {"Doe, Jane"}, "Doe, Jane"},
      {"blank pieces fall back to the other property",
       R"({"PersonInImage": " , ", "PersonInImageName": "Bo"})",
       {"Bo"},
       ""},
      {"a leading comma gives an empty first name",
       R"({"PersonInImage": ", Jane", "PersonInImageName": "Bo"})",
       {"Jane"},
       ""},
      {"the first non-blank item", R"({"PersonInImage": ["", "  Ann  ", "Bo"]})", {"Ann", "Bo"}, "Ann"},
      {"a blank text is no name", R"({"PersonInImage": "  ", "PersonInImageName": ["Cy"]})", {"Cy"}, "Cy"},
      {"other kinds give nothing", R"({"PersonInImage": 7})", {}, nullptr},
      {"not an object", R"("Doe")", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json element = parse_json(c.element).value();
    EXPECT_EQ(processing::person_names(element), c.names);
    const auto first = processing::first_person_name(element);
    EXPECT_EQ(first ? Json(*first) : Json(nullptr), c.first);
  }
}

TEST(PersonNameRules, RepliesThatAreNoJsonArrayFailTheRead) {
  const auto empty = processing::person_reply({0, false, "", "Error: File not found - x.jpg\n"});
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().message().starts_with("exiftool failed ("));
  EXPECT_TRUE(empty.error().message().ends_with("): Error: File not found - x.jpg\n"));
  const auto object = processing::person_reply({0, false, R"({"SourceFile": "a.jpg"})", ""});
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(object.error().message(), "exiftool returned non-array JSON");
  // A failed exit with a reply still answers it.
  const auto partial = processing::person_reply({1, false, R"([{"SourceFile": "a.jpg"}])", "1 file failed"});
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->size(), 1u);
}

TEST(PersonNameRules, RepliesMatchTheExactThenTheNormalisedPathThenAUniqueFileName) {
  const Json reply = parse_json(R"([
    {"SourceFile": "/a/one.jpg", "PersonInImage": "old"},
    {"SourceFile": "/a/one.jpg", "PersonInImage": "One"},
    {"SourceFile": "/b/two.jpg", "PersonInImage": "Two"},
    {"SourceFile": "/c/dup.jpg", "PersonInImage": "C"},
    {"SourceFile": "/d/dup.jpg", "PersonInImage": "D"},
    {"SourceFile": "/e/solo.jpg", "PersonInImage": "Solo"},
    "not an object"
  ])")
                         .value();
  const std::vector<std::string> paths = {"/a/one.jpg",  "/b/./two.jpg", "/x/dup.jpg",
                                          "/y/solo.jpg", "/z/none.jpg",  "/c/dup.jpg"};
  const auto matched = processing::match_person_reply(reply, paths);
  std::vector<Json> names;
  for (const auto& m : matched) names.push_back(m ? (*m)["PersonInImage"] : Json(nullptr));
  // A later element replaces an earlier one; a file name two elements share
  // matches nothing.
  EXPECT_EQ(names, (std::vector<Json>{"One", "Two", nullptr, "Solo", nullptr, "C"}));
  // Two requested paths of one file name take no name by file name.
  const auto twice = processing::match_person_reply(reply, {"/p/solo.jpg", "/q/solo.jpg"});
  EXPECT_FALSE(twice[0] || twice[1]);
}

}  // namespace
}  // namespace tvl::commands::test
