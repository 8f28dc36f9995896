// The stamp of one job photo with the real ExifTool: people resolved through
// the job's templates, list items kept whole, and RAW files stamped through
// their sidecars, existing or new.
#include "features/metadata/stamp.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "exif/file_write_lock.h"
#include "features/metadata/metadata_fixture.h"
#include "templates/token_context.h"

namespace tvl::commands::test {
namespace {

// Builds job photos with people and templates in a real database, embeds metadata into real files
// and reads the tags back with ExifTool. photo() makes the school and job on its first call and
// hangs later photos on the same job, so it has to run before templates(), which stores its set on
// that job. run() then resolves the templates for one photo and writes the file or its sidecar,
// while tests of several photos call the batch function directly. A test that stores no set on the
// job gets the app default instead.
class Stamp : public MetadataCommands {
 protected:
  // A job of the school with one photo and its people; answers the photo id.
  std::int64_t photo(const std::string& path, const std::vector<std::string>& people) {
    // Zero means no school yet. The first photo of a test makes the school and the job, and later
    // calls reuse both, so the photos of one test share one job and its templates.
    if (school_ == 0) {
      school_ = org("Riverside");
      job_ = job(school_, "RU-FALL26");
      // A fixed shoot date gives the date tokens a known answer: 2026-09-14 comes out of
      // {shoot_date} as 09/14/2026.
      exec("UPDATE jobs SET shoot_date = '2026-09-14' WHERE id = " + std::to_string(job_));
    }
    const auto id = job_photo(job_, path);
    for (const auto& name : people) {
      // The photo id goes into the person's code, so the same name on two photos makes two
      // subjects with different codes, for example P-Bo2 for Bo on photo 2.
      const auto person = subject(school_, "P-" + name + std::to_string(id), name);
      exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) VALUES ({}, {})", id, person));
    }
    return id;
  }
  // Both arguments are pasted into the JSON text unescaped: the joiner must hold no bare quote or
  // backslash, and fields must be a complete JSON array. The job must exist already, since job_ is
  // 0 until photo() has run.
  void templates(const std::string& joiner, const std::string& fields) {
    ok("templates_set_job",
       {{"jobId", job_},
        {"payload", Json::parse(R"({"version":1,"joiner":")" + joiner + R"(","fields":)" + fields + "}")}});
  }
  Result<stamp::StampResult> run(std::int64_t id) { return stamp::stamp_job_photo(*pool_, exif::test::kExifTool, id); }
  // GoogleTest builds a new fixture object for each test, so both ids start at 0 again and nothing
  // carries over from the test before.
  std::int64_t school_ = 0, job_ = 0;
};

// The name "Zoe; Ann" holds the joiner itself. Joining the names and splitting them again would
// give three keywords, Zoe, Ann and adam, where two are right.
TEST_F(Stamp, ListItemsStayWholeAndSingleValuesJoin) {
  const auto a = jpeg("a.jpg");
  const auto id = photo(a, {"Zoe; Ann", "adam"});
  templates("; ", R"([{"target":"Keywords","template":"{person_name}","enabled":true},)"
                  R"({"target":"Caption-Abstract","template":"{person_name} {shoot_date}","enabled":true},)"
                  R"({"target":"PersonInImage","template":"{person_name}","enabled":true},)"
                  R"({"target":"UserComment","template":"{dow}","enabled":true}])");
  auto r = run(id);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(r->mode, "direct");
  EXPECT_EQ(r->subject_count, 2u);
  // The people were given as Zoe, adam and come back as adam, Zoe: the name list is sorted without
  // regard to case, since plain byte order would put the capital Z first.
  EXPECT_EQ(tag_json(a, "IPTC:Keywords"), Json::array({"adam", "Zoe; Ann"}))
      << "a name holding the joiner is one entry";
  EXPECT_EQ(tag_json(a, "XMP-iptcExt:PersonInImage"), Json::array({"adam", "Zoe; Ann"}));
  EXPECT_EQ(tag(a, "IPTC:Caption-Abstract"), "adam and Zoe; Ann 09/14/2026") << "the people merge, the caption is one";
  // {dow} is empty although the job has a shoot date, because the weekday comes from the file's
  // capture date and this JPEG was given none. The field is then left out of the result instead of
  // being reported as blank.
  EXPECT_EQ(stamp::to_json(*r)["stamped"].contains("UserComment"), false) << "a field that resolved to nothing";
}

// IPTC holds 64 bytes of a keyword: a longer one is cut at a word, never
// inside a character as ExifTool cuts it, whichever way Embed writes, and
// the result names the tag for what the screens say of it.
TEST_F(Stamp, AKeywordPastIptcsLimitIsCutAtAWordAndNamed) {
  const auto a = jpeg("long.jpg");
  const auto b = jpeg("short.jpg");
  const auto c = jpeg("alone.jpg");
  const auto cut = photo(a, {"Åse Ødegård"});
  const auto whole = photo(b, {"Bo"});
  // The third photo carries the same long name but is stamped by itself, so the single write is
  // measured on a file the batch has not touched.
  const auto single = photo(c, {"Åse Ødegård"});
  // 76 bytes for Åse, the 64th inside the "å" of "Håndballklubb"; 64 for Bo.
  templates("; ", R"([{"target":"Keywords","template":"{person_name} på sesongåpningen ved Sjøfronten i )"
                  R"(Ålesund Håndballklubb","enabled":true},)"
                  R"({"target":"PersonInImage","template":"{person_name}","enabled":true}])");
  // These are 61 bytes. The next word starts at byte 63 with "H", and its "å" takes bytes 64 and
  // 65, so a cut at 64 would split that letter and a cut between characters would leave a stray
  // "H". The cut goes back to the end of "Ålesund".
  const std::string kept = "Åse Ødegård på sesongåpningen ved Sjøfronten i Ålesund";
  auto results = stamp::stamp_job_photos(*pool_, exif::test::kExifTool, {cut, whole});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok()) << results[0].error().full();
  ASSERT_TRUE(results[1].ok()) << results[1].error().full();
  EXPECT_EQ(tag(a, "IPTC:Keywords"), kept);
  EXPECT_EQ(results[0]->iptc_shortened, std::vector<std::string>{"IPTC:Keywords"});
  EXPECT_EQ(tag(b, "IPTC:Keywords"), "Bo på sesongåpningen ved Sjøfronten i Ålesund Håndballklubb");
  // With "Bo" the text is 12 bytes shorter, 64 instead of 76. That is exactly the limit, so the
  // limit itself still counts as fitting.
  EXPECT_TRUE(results[1]->iptc_shortened.empty()) << "64 bytes fit";
  auto alone = run(single);
  ASSERT_TRUE(alone.ok()) << alone.error().full();
  EXPECT_EQ(tag(c, "IPTC:Keywords"), kept) << "the single-photo write cuts the same";
  EXPECT_EQ(alone->iptc_shortened, std::vector<std::string>{"IPTC:Keywords"});
}

// Tagged people named once in a caption of their long forms, in the order
// they were tagged; the keywords they share written once.
TEST_F(Stamp, CaptionsNameThePeopleOnceAndKeywordsRepeatNothing) {
  const auto a = jpeg("team.jpg");
  // No names are passed because these people need a number and a team, which photo() does not set.
  // The call still makes the school, the job and the photo that the next statements refer to.
  const auto id = photo(a, {});
  exec("UPDATE jobs SET name = 'Group photos June', shoot_date = '2026-06-14' WHERE id = " + std::to_string(job_));
  // The order is deliberately not alphabetical, so tagging order and name order can be told apart
  // below. Ben's number is empty, so his long form must come out without a "#".
  const std::tuple<const char*, const char*, const char*> people[] = {
      {"Zoe Park", "7", "Caltech"}, {"Ann Lee", "12", "Caltech"}, {"Ben Ode", "", "Caltech"}};
  for (const auto& [name, number, team] : people) {
    const auto s =
        subject(school_, std::string("P-") + name, name, {{"jersey_number", number}, {"team_or_group", team}});
    exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) VALUES ({}, {})", id, s));
  }
  templates("; ",
            R"([{"target":"Caption-Abstract","template":"{sequence} at {job_name}, {shoot_date_iso}","enabled":true},)"
            R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
            R"({"target":"UserComment","template":"{first_name} {long}","enabled":true},)"
            R"({"target":"PersonInImage","template":"{fullname}","enabled":true}])");
  auto r = run(id);
  ASSERT_TRUE(r.ok()) << r.error().full();
  // {sequence} keeps the tagging order Zoe, Ann, Ben and puts the set's joiner between the long
  // forms. The text around the token appears once, not once per person.
  EXPECT_EQ(tag(a, "IPTC:Caption-Abstract"),
            "Zoe Park #7 of the Caltech; Ann Lee #12 of the Caltech; Ben Ode of the Caltech at Group photos June, "
            "2026-06-14");
  // The keyword template is filled for each person and split at its commas, which gives nine
  // pieces. Ann brings Ann Lee, Caltech and Riverside; Ben and Zoe then add just their names,
  // because the team and the school are already in the list. Five entries remain.
  EXPECT_EQ(tag_json(a, "IPTC:Keywords"), Json::array({"Ann Lee", "Caltech", "Riverside", "Ben Ode", "Zoe Park"}));
  // {first_name} and {long} each merge the people into one phrase with commas and "and", sorted by
  // name, unlike {sequence} in the caption.
  EXPECT_EQ(tag(a, "ExifIFD:UserComment"),
            "Ann, Ben, and Zoe Ann Lee #12 of the Caltech, Ben Ode of the Caltech, and Zoe Park #7 of the Caltech");
  EXPECT_EQ(tag_json(a, "XMP-iptcExt:PersonInImage"), Json::array({"Ann Lee", "Ben Ode", "Zoe Park"}));
}

// Hand tags hang on the file path and found faces on the photo id. The stamp has to bring both
// together, count Raj once although he is in both, and also take Leonard, who is a roster row and
// not a subject of the school.
TEST_F(Stamp, PeopleTaggedOnTheFileByHandAreWrittenOnceBesideTheFacesFound) {
  const auto a = jpeg("hand.jpg");
  const auto id = photo(a, {});
  const auto raj = subject(school_, "P-raj", "Raj Koothrappali", {{"jersey_number", "3"}});
  const auto howard = subject(school_, "P-howard", "Howard Wolowitz", {{"jersey_number", "8"}});
  // Raj's face was found and he was also tagged by hand; Howard only by hand.
  exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, 'auto_approved')", id,
                   raj));
  exec("INSERT INTO rosters (name) VALUES ('Riverside roster')");
  // The roster row has the code 'lh' while the tag below says 'LH', so Leonard is found only if
  // the codes are compared without regard to case.
  exec(
      "INSERT INTO roster_rows (roster_id, shortcode, full_name, jersey, sort_index) VALUES "
      "((SELECT max(id) FROM rosters), 'lh', 'Leonard Hofstadter', '7', 0)");
  const std::string& path = a;
  exec(
      fmt::format("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, source, sort_order) "
                  "VALUES ('{}', 'csv_roster', (SELECT max(id) FROM rosters), 'LH', 'user', 0)",
                  path));
  // With Leonard at 0, Howard gets place 1 and Raj place 2. Raj's face row was inserted first, so
  // his coming last shows that the hand order decides.
  for (const auto& [subject_id, order] : {std::pair{howard, 1}, std::pair{raj, 2}}) {
    exec(
        fmt::format("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id, source, sort_order) VALUES "
                    "('{}', 'vorlink_subject', {}, 'user', {})",
                    path, subject_id, order));
  }
  templates("; ", R"([{"target":"Caption-Abstract","template":"{sequence}","enabled":true},)"
                  R"({"target":"Keywords","template":"{person_name}","enabled":true},)"
                  R"({"target":"PersonInImage","template":"{fullname}","enabled":true}])");
  auto r = run(id);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(tag(a, "IPTC:Caption-Abstract"), "Leonard Hofstadter #7; Howard Wolowitz #8; Raj Koothrappali #3");
  // The hand order holds for the lists as well: sorted by name, Howard would stand before Leonard.
  EXPECT_EQ(tag_json(a, "IPTC:Keywords"), Json::array({"Leonard Hofstadter", "Howard Wolowitz", "Raj Koothrappali"}));
  EXPECT_EQ(tag_json(a, "XMP-iptcExt:PersonInImage"),
            Json::array({"Leonard Hofstadter", "Howard Wolowitz", "Raj Koothrappali"}));
}

TEST_F(Stamp, SeveralPhotosWrittenInOneRunGetWhatEachWouldAlone) {
  const auto a = jpeg("one.jpg");
  const auto b = jpeg("two.jpg");
  const auto c = jpeg("none.jpg");
  const auto first = photo(a, {"Sheldon Cooper", "Raj Koothrappali"});
  const auto second = photo(b, {"Ann Lee"});
  const auto bare = photo(c, {});
  templates("; ", R"([{"target":"Caption-Abstract","template":"{sequence}","enabled":true},)"
                  R"({"target":"PersonInImage","template":"{fullname}","enabled":true}])");
  // The photo without people is placed in the middle on purpose. Results come back one per id in
  // the order given, so a failure has to keep its own slot and must not shift or stop the photo
  // after it.
  auto results = stamp::stamp_job_photos(*pool_, exif::test::kExifTool, {first, bare, second});
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].ok()) << results[0].error().full();
  EXPECT_FALSE(results[1].ok()) << "a photo without people fails alone";
  ASSERT_TRUE(results[2].ok()) << results[2].error().full();
  // The list is sorted by name, so Raj comes first, while the caption below keeps the tagging
  // order with Sheldon first.
  EXPECT_EQ(tag_json(a, "XMP-iptcExt:PersonInImage"), Json::array({"Raj Koothrappali", "Sheldon Cooper"}));
  EXPECT_EQ(tag(a, "IPTC:Caption-Abstract"), "Sheldon Cooper; Raj Koothrappali");
  EXPECT_EQ(tag(b, "XMP-iptcExt:PersonInImage"), "Ann Lee");
  EXPECT_EQ(results[2]->subject_count, 1u);
}

TEST_F(Stamp, TheFilesOwnValuesAndCaptureDateFillTheirTokens) {
  const auto a = jpeg("own.jpg");
  // The capture date differs from the job's shoot date, 2026-09-14, which is a Monday. "Saturday
  // 2026-09-05" in the caption can therefore only come from the file.
  exiftool_write(a, {"-XMP-dc:Title=County Final", "-IPTC:City=Riverside", "-ExifIFD:SerialNumber=3821094",
                     "-ExifIFD:DateTimeOriginal=2026:09:05 10:11:12"});
  const auto id = photo(a, {"Ann Lee"});
  templates(
      "; ",
      R"([{"target":"Caption-Abstract","template":"{iptc_title} in {iptc_city}, {dow} {capture_date_iso}, camera {camera_serial}","enabled":true}])");
  auto r = run(id);
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(tag(a, "IPTC:Caption-Abstract"), "County Final in Riverside, Saturday 2026-09-05, camera 3821094");
}

// One RAW file starts without a sidecar and one with a sidecar that already holds a title, so both
// creating and updating are covered.
TEST_F(Stamp, RawFilesAreStampedThroughTheirSidecars) {
  const auto bare = raw("A.CR2");
  const auto sided = raw("B.NEF");
  exif::test::write_bytes(photos() / "B.xmp", exif::test::xmp_sidecar("keep me"));
  const auto first = photo(bare, {"Ann"});
  const auto second = photo(sided, {"Bob"});
  // The job has no set of its own: it writes the one caption template the
  // photo window and the metadata editor's Save as Default keep.
  ok("settings_set", {{"key", "iptc_default_template"},
                      {"value", R"({"keywords":"{person_name}, {team}, {organization}","persons":"{person_name}"})"}});
  for (const auto id : {first, second}) {
    auto r = run(id);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->mode, "raw_sidecar");
  }
  const auto a_xmp = (photos() / "A.xmp").string(), b_xmp = (photos() / "B.xmp").string();
  EXPECT_EQ(tag_json(a_xmp, "XMP-dc:Subject"), Json::array({"Ann", "Riverside"}))
      << "the keywords land in the XMP equivalent, an empty team leaves no entry";
  EXPECT_EQ(tag(a_xmp, "XMP-iptcExt:PersonInImage"), "Ann");
  EXPECT_EQ(tag_json(b_xmp, "XMP-dc:Subject"), Json::array({"Bob", "Riverside"}))
      << "an existing sidecar is written in place";
  // The template says nothing of a title, so the one already in the sidecar must survive the
  // write.
  EXPECT_EQ(tag(b_xmp, "XMP-dc:Title"), "keep me");
  // The RAW file itself keeps its bytes: the metadata goes to the .xmp beside it.
  EXPECT_EQ(exif::test::read_bytes(bare), "raw stand-in bytes");
  // Stamping again finds the new sidecar instead of refusing it.
  EXPECT_TRUE(run(first).ok());
}

// Another writer of this process is half-way through an ExifTool write of
// the file: it holds the file and ExifTool's "<name>_exiftool_tmp" lies
// beside it. The Embed, of one photo (on a confirmed face) or of the job's
// photos, waits for that write to end instead of being refused ("Temporary
// file already exists"), then writes; for a RAW file the sidecar is the file.
TEST_F(Stamp, AnEmbedWaitsForAnotherWriteOfTheSameFile) {
  const auto jpg = jpeg("pair.jpg");
  const auto cr2 = raw("pair.CR2");
  const auto jpg_id = photo(jpg, {"Ann Lee"});
  const auto raw_id = photo(cr2, {"Ben Cole"});
  templates("; ", R"([{"target":"Caption-Abstract","template":"{person_name} at the park","enabled":true}])");
  struct Case {
    const char* label;
    std::int64_t id;
    std::string busy;  // the file the other write has under way
    std::string read_back;
    std::string tag;
    std::string caption;
    bool batch;  // the job's Embed, else one photo's
  };
  // This sidecar does not exist yet when the test starts. The lock is taken on its path, so an
  // Embed must wait even for a file that it will be the one to create.
  const auto sidecar = (photos() / "pair.xmp").string();
  const Case cases[] = {
      {"the job's Embed of a JPEG", jpg_id, jpg, jpg, "IPTC:Caption-Abstract", "Ann Lee at the park", true},
      {"one photo's Embed of a JPEG", jpg_id, jpg, jpg, "IPTC:Caption-Abstract", "Ann Lee at the park", false},
      {"the job's Embed of a RAW's sidecar", raw_id, sidecar, sidecar, "XMP-dc:Description", "Ben Cole at the park",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string temp = c.busy + "_exiftool_tmp";
    // An optional lets the lock be released in the middle of the loop body, before the Embed's
    // answer is read. Held to the end of the scope, it would keep the Embed waiting while the test
    // waits for the Embed.
    std::optional<exif::write::FileWriteLock> other(exif::write::file_lock_keys(c.busy));
    exif::test::write_bytes(temp, "half a file");
    // The Embed's failure, "" when it wrote.
    auto embed = std::async(std::launch::async, [&]() -> std::string {
      auto r = c.batch ? std::move(stamp::stamp_job_photos(*pool_, exif::test::kExifTool, {c.id}).at(0)) : run(c.id);
      return r.ok() ? std::string() : r.error().full();
    });
    // Still running after one second counts as waiting. An Embed that ignored the lock would have
    // ended by then, with a refusal over the temporary file or with a write.
    const bool waited = embed.wait_for(std::chrono::milliseconds(1000)) == std::future_status::timeout;
    // get() is called only when the Embed has already ended. While it waits for the lock held
    // here, get() would block for good.
    EXPECT_TRUE(waited) << "it went ahead during the other write: " << (waited ? std::string() : embed.get());
    // The temporary file goes before the lock does. The Embed may start the moment the lock is
    // free, and ExifTool refuses to write while that file exists.
    std::filesystem::remove(temp);
    other.reset();
    // The message above has already taken the future's value, and a future can be read only once,
    // so this case ends here.
    if (!waited) continue;
    EXPECT_EQ(embed.get(), "");
    EXPECT_EQ(tag(c.read_back, c.tag), c.caption);
  }
  // Waiting and writing must leave no lock entry behind, neither the test's own nor the Embed's.
  EXPECT_EQ(exif::write::held_file_lock_count(), 0u);
}

TEST_F(Stamp, RefusalsBeforeAnythingIsWritten) {
  const auto nobody = photo(jpeg("n.jpg"), {});
  auto r = run(nobody);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), fmt::format("photo {} has no assigned subjects — nothing to embed", nobody));
  EXPECT_EQ(run(9999).error().message(), "photo 9999 not found");
  // The video needs no file on disk, because it is refused by its extension. The app default
  // template resolves to Ann, so the stamp does get as far as that check.
  const auto mov = photo((photos() / "clip.mov").string(), {"Ann"});
  EXPECT_EQ(run(mov).error().full(), fmt::format("exiftool failed for {0}: unsupported file extension for {0}",
                                                 (photos() / "clip.mov").string()));
  // The same video now fails for its templates, as {dow} has no value. The fields are thus
  // resolved before the extension is looked at.
  templates("; ", R"([{"target":"Keywords","template":"{dow}","enabled":true}])");
  EXPECT_EQ(run(mov).error().message(), "no enabled fields resolved to a value — nothing to write");
  // A time after the date is dropped, and a text that is not an ISO date is handed back unchanged.
  EXPECT_EQ(tvl::templates::us_date("2026-09-14T10:00:00"), "09/14/2026");
  EXPECT_EQ(tvl::templates::us_date("Sept 14"), "Sept 14");
}

}  // namespace
}  // namespace tvl::commands::test
