// The metadata apply commands with the real ExifTool on generated JPEGs and
// RAW stand-ins: values read back, pairs, batches with progress and stop, the
// single-run guard, and the search-index upkeep from the written values.
#include "features/metadata/metadata_apply.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "features/metadata/metadata_fixture.h"
#include "features/metadata/photo_index_store.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;
using exif::PerFileApply;
using exif::WriteOutcome;

// Adds to the shared command fixture direct access to the search index, which is compared with
// what a run wrote.
class MetadataApply : public MetadataCommands {
 protected:
  // A run leaves a background tail that still writes index rows and sends events, so it has to end
  // before the fixture's database and app go away.
  void TearDown() override { metadata::wait_for_apply_tails(); }
  // Plants a row that exists before the run. The 'old' in persons shows later whether a run
  // replaced that column or left it alone.
  void index_row(const std::string& path) {
    exec("INSERT INTO photo_index (file_path, mtime, file_size, persons) VALUES ('" + path + "', 0, 0, 'old')");
  }
  // Gives three distinct answers: the text, nullopt for a stored NULL, and "<no row>" when the row
  // is missing or the query fails. A check for nullopt therefore also proves that the row exists.
  // The column is part of the SQL text because a name cannot be bound as a parameter.
  std::optional<std::string> index_text(const std::string& path, const std::string& column) {
    auto row = pool_->write([&](db::Connection& c) {
      return c.query_row("SELECT " + column + " FROM photo_index WHERE file_path = ?1", {path});
    });
    if (!row.ok() || !*row) return std::string("<no row>");
    return (*row)->text_at(0);
  }
};

// The metadata screen says on how many photos IPTC got a field shorter than
// XMP holds it: only raster files have the IPTC twin.
TEST_F(MetadataApply, AResolvedRunCountsThePhotosWhoseIptcTwinItShortened) {
  // 64 characters but 67 bytes in UTF-8, since three letters take two bytes each. IPTC's
  // ObjectName holds 64 bytes, so the title is too long by bytes although not by characters.
  const std::string title = "Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali, Leonard Hofstadter";
  const auto a = jpeg("a.jpg"), b = jpeg("b.jpg"), fits = jpeg("c.jpg");
  const auto nef = raw("D.NEF");
  const Json long_title = Json::array({field("XMP-dc:Title", title)});
  Json answer = ok("metadata_apply_resolved",
                   {{"items",
                     {{{"file_path", a}, {"fields", long_title}},
                      {{"file_path", b}, {"fields", long_title}},
                      {{"file_path", fits}, {"fields", Json::array({field("XMP-dc:Title", "Zo\xC3\xAB")})}},
                      {{"file_path", nef}, {"fields", long_title}}}},
                    {"expandSiblings", false}});
  EXPECT_EQ(answer["written"], 4);
  // a and b are counted. c's title fits, and the RAW file gets its values in an XMP sidecar, which
  // has no IPTC twin.
  EXPECT_EQ(answer["iptc_shortened"], Json::parse(R"([{"tag":"IPTC:ObjectName","photos":2}])")) << answer.dump();
  // The cut falls between names, at 47 bytes, and not at byte 64 inside "Hofstadter".
  EXPECT_EQ(tag(a, "IPTC:ObjectName"), "Zo\xC3\xAB \xC3\x85str\xC3\xB6m, Sheldon Cooper, Raj Koothrappali");
  EXPECT_EQ(tag(a, "XMP-dc:Title"), title);
  answer = ok("metadata_apply_resolved",
              {{"items", {{{"file_path", fits}, {"fields", Json::array({field("XMP-dc:Title", "Ann")})}}}}});
  // With nothing shortened the member is absent, not an empty array.
  EXPECT_FALSE(answer.contains("iptc_shortened")) << answer.dump();
  metadata::wait_for_apply_tails();
}

TEST_F(MetadataApply, ResolvedRunWritesEveryValueIntoFilesSidecarsAndPairs) {
  const auto a = jpeg("a.jpg");
  const auto a_raw = raw("A.CR2");  // a.jpg's pair: written with a.jpg's fields
  const auto bare_raw = raw("B.NEF");
  // This one already has a sidecar, which has to be updated, while B.NEF needs a new one.
  const auto sided_raw = raw("C.NEF");
  exif::test::write_bytes(photos() / "C.xmp", exif::test::xmp_sidecar("old"));
  index_row(a);

  // The flag marks a list: "A, B" is split at the comma into two entries. The title has no flag
  // and is written as one text.
  const Json fields = Json::array({field("XMP-dc:Subject", "A, B", true), field("XMP-dc:Title", "Final"),
                                   field("XMP-iptcExt:PersonInImage", "Jane DOE", true)});
  Json answer = ok("metadata_apply_resolved", {{"items",
                                                {{{"file_path", a}, {"fields", fields}},
                                                 {{"file_path", bare_raw}, {"fields", fields}},
                                                 {{"file_path", sided_raw}, {"fields", fields}}}},
                                               {"expandSiblings", true}});
  // Four photos are written, but A.CR2 came in as a sibling, and the answer speaks of the
  // requested files alone.
  EXPECT_EQ(answer["written"], 3);
  EXPECT_EQ(answer["cancelled"], false);
  EXPECT_EQ(answer["not_attempted"], 0);
  ASSERT_EQ(answer["results"].size(), 3u) << "siblings are not reported";
  // The rows of the RAW files and the last background event are the tail's work, so reading them
  // earlier would be a race.
  metadata::wait_for_apply_tails();

  // a.jpg holds its values itself; the other three targets are sidecars, each named after its RAW
  // file's own stem, hence the capital A.
  for (const std::string& target :
       {a, (photos() / "A.xmp").string(), (photos() / "B.xmp").string(), (photos() / "C.xmp").string()}) {
    EXPECT_EQ(tag_json(target, "XMP-dc:Subject"), Json::array({"A", "B"})) << target << ": two keyword entries";
    EXPECT_EQ(tag(target, "XMP-dc:Title"), "Final") << target;
    EXPECT_EQ(tag(target, "XMP-iptcExt:PersonInImage"), "Jane DOE") << target;
  }
  EXPECT_EQ(exif::test::read_bytes(a_raw), "raw stand-in bytes") << "a RAW file itself is never written";

  // The index row of a.jpg follows at once; the others get rows on the tail.
  EXPECT_EQ(index_text(a, "persons"), "Jane DOE");
  EXPECT_EQ(index_text(a, "persons_lc"), "jane doe");
  EXPECT_EQ(index_text(a, "keywords"), "A, B");
  EXPECT_EQ(index_text(bare_raw, "title"), "Final");
  EXPECT_EQ(index_text((photos() / "A.CR2").string(), "title_lc"), "final");

  auto progress = events("metadata-apply-progress");
  // One event before the first batch, one after it and one for the index. Three files fit in a
  // single batch.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].dump(), R"({"done":0,"total":3,"phase":"writing"})");
  EXPECT_EQ(progress[2].dump(), R"({"done":3,"total":3,"phase":"indexing"})");
  auto background = events("metadata-apply-background");
  ASSERT_EQ(background.size(), 2u);
  // Here the total is 4, because the tail also handles the sibling A.CR2.
  EXPECT_EQ(background[0].dump(), R"({"phase":"catalog","total":4})");
  EXPECT_EQ(background[1].dump(), R"({"phase":"done","total":4})");
}

// Uses a writer that touches no disk, so 250 paths that do not exist will do. The batches hold 100
// files, which makes 100, 100 and 50.
TEST_F(MetadataApply, BatchesReportProgressAndAStopEndsAtABoundary) {
  std::vector<PerFileApply> items;
  for (int i = 0; i < 250; ++i)
    items.push_back({"/nowhere/" + std::to_string(i) + ".jpg", {{"XMP-dc:Title", "x", false}}});
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto all_ok = [&](const std::vector<PerFileApply>& batch) -> Result<std::vector<WriteOutcome>> {
    // The flag is set while batch 2 is being written. That batch still finishes, and the stop
    // takes effect before batch 3: 200 results and 50 files not attempted.
    if (++calls == 2) cancel.store(true);  // a stop arriving while batch 2 writes
    std::vector<WriteOutcome> out;
    for (const auto& r : batch) out.push_back({r.file_path, true, std::nullopt});
    return out;
  };
  metadata::ApplyRun run{*pool_, harness_.app(), "/usr/bin/exiftool", all_ok, cancel};
  auto stopped = metadata::apply_resolved_job(run, items, false);
  ASSERT_TRUE(stopped.ok());
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_EQ(stopped->results.size(), 200u);
  EXPECT_EQ(stopped->not_attempted, 50u);
  EXPECT_EQ(stopped->written, 200u);

  std::atomic<bool> never{false};
  // Starting from 10, the counter never equals 2 again, so the second run does not set the flag.
  // This run also watches a flag of its own.
  calls = 10;
  metadata::ApplyRun full{*pool_, harness_.app(), "/usr/bin/exiftool", all_ok, never};
  auto done = metadata::apply_resolved_job(full, items, false);
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(done->cancelled);
  std::vector<std::string> seen;
  for (const auto& e : events("metadata-apply-progress"))
    seen.push_back(fmt::format("{}:{}", e["phase"].get<std::string>(), e["done"].get<int>()));
  // The first four entries belong to the stopped run and the last five to the full one, as events
  // are not cleared in between. The stopped run still indexes the 200 files it wrote.
  EXPECT_EQ(seen, (std::vector<std::string>{"writing:0", "writing:100", "writing:200", "indexing:200", "writing:0",
                                            "writing:100", "writing:200", "writing:250", "indexing:250"}));
}

TEST_F(MetadataApply, AWriterFailureStillKeepsTheWrittenBatchesInStep) {
  const auto first = jpeg("first.jpg");
  index_row(first);
  // first.jpg lies in batch 1 and is the one item with a field; the rest just fill that batch and
  // leave 50 files for a second.
  std::vector<PerFileApply> items = {{first, {{"XMP-iptcExt:PersonInImage", "Ann", true}}}};
  for (int i = 1; i < 150; ++i) items.push_back({"/nowhere/" + std::to_string(i) + ".jpg", {}});
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto fails_second = [&](const std::vector<PerFileApply>& batch) -> Result<std::vector<WriteOutcome>> {
    // Fails a whole batch, as opposed to reporting one file as not written. The job then ends with
    // this error.
    if (++calls == 2) return Error("exiftool chunk failed");
    std::vector<WriteOutcome> out;
    for (const auto& r : batch) out.push_back({r.file_path, true, std::nullopt});
    return out;
  };
  metadata::ApplyRun run{*pool_, harness_.app(), "/usr/bin/exiftool", fails_second, cancel};
  auto r = metadata::apply_resolved_job(run, items, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "exiftool chunk failed");
  metadata::wait_for_apply_tails();
  // The files of batch 1 count as written, so the index must follow them even though the job as a
  // whole returns an error.
  EXPECT_EQ(index_text(first, "persons"), "Ann") << "the first batch's index update ran";
  EXPECT_EQ(events("metadata-apply-background").size(), 2u) << "and its tail";
}

TEST_F(MetadataApply, OneResolvedRunAtATime) {
  // Takes the guard by hand, as a running apply would, so the refusal can be tested without a
  // second thread.
  ASSERT_TRUE(metadata::begin_resolved_run());
  const Json items = {{{"file_path", "/nowhere/a.jpg"}, {"fields", Json::array()}}};
  EXPECT_EQ(fails("metadata_apply_resolved", {{"items", items}}), "An apply is already running.");
  // An empty list is answered although the guard is still held: there is nothing to write and so
  // nothing to wait for.
  Json empty = ok("metadata_apply_resolved", {{"items", Json::array()}});
  EXPECT_EQ(empty.dump(), R"({"results":[],"cancelled":false,"written":0,"not_attempted":0})");
  // The guard is shared by the whole process; while it is held, the run further down would be
  // refused too.
  metadata::end_resolved_run();
  // A stop sent before a run begins does not reach it.
  ok("metadata_apply_cancel");
  Json answer = ok("metadata_apply_resolved", {{"items", items}, {"expandSiblings", false}});
  EXPECT_EQ(answer["cancelled"], false);
  EXPECT_EQ(answer["results"].size(), 1u);
}

TEST_F(MetadataApply, UnsafeTagNamesNeverReachExifTool) {
  const auto a = jpeg("a.jpg");
  // Each name breaks the plain form of a tag with at most one group. To ExifTool, -execute and -@
  // are options of its own, * is a wildcard and a trailing # asks for the unconverted value.
  for (const char* bad : {"execute", "@", "-all", "XMP:*", "XMP-dc:Title#", "a:b:c", "XMP dc:Title"}) {
    EXPECT_EQ(fails("metadata_apply", {{"filePaths", {a}}, {"fields", {field(bad, "x")}}}),
              std::string("invalid tag name: ") + bad);
  }
}

// Written, these would move, rename, link or re-date the photo.
TEST_F(MetadataApply, TagsThatAreTheFileItselfAreRefused) {
  const auto a = jpeg("a.jpg");
  const std::string before = exif::test::read_bytes(a);
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  // The refusal goes by the tag's name, whatever group stands before it: FileName is refused under
  // System, File and even XMP-dc, and a family digit as in 1System does not help either.
  struct Case {
    const char* tag;
    std::string value;
  } cases[] = {
      {"System:Directory", elsewhere},
      {"System:FileName", "../moved.jpg"},
      {"File:FileName", "moved.jpg"},
      {"System:HardLink", elsewhere + "/link.jpg"},
      {"System:SymLink", elsewhere + "/link.jpg"},
      {"System:TestName", "x.jpg"},
      {"XMP-dc:FileName", "moved.jpg"},
      {"1System:FileModifyDate", "2001:01:01 00:00:00"},
      {"Composite:DateTimeOriginal", "2001:01:01 00:00:00"},
      {"System:FilePermissions", "rwxrwxrwx"},
  };
  // This ending tells these names from the malformed ones above, which get the plain message.
  const std::string refused = " (it belongs to the file, not to its metadata)";
  // The three commands take their fields in different shapes, so each has to refuse the tag
  // itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Json fields = {field(c.tag, c.value)};
    EXPECT_EQ(fails("metadata_apply", {{"filePaths", {a}}, {"fields", fields}}),
              std::string("invalid tag name: ") + c.tag + refused);
    EXPECT_EQ(fails("metadata_apply_same", {{"filePaths", {a}}, {"fields", fields}}),
              std::string("invalid tag name: ") + c.tag + refused);
    EXPECT_EQ(fails("metadata_apply_per_file", {{"items", {{{"file_path", a}, {"fields", fields}}}}}),
              std::string("invalid tag name: ") + c.tag + refused);
  }
  std::vector<std::string> names;
  // Listing the folder also catches a renamed photo, a link or a temporary file, which comparing
  // the bytes of a.jpg would not show.
  for (const auto& e : fs::directory_iterator(photos())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(exif::test::read_bytes(a), before);
  EXPECT_FALSE(fs::exists(elsewhere));
}

// A killed writer of an earlier process that had this pid left its staging
// files behind.
TEST_F(MetadataApply, LeftoversWithThisPidDoNotBlockAWriteAndAreSwept) {
  // Points the home folder at a temporary place before the first write, so the journals planted
  // and made here do not touch the user's own.
  tvl::test::ScopedHome home;
  const auto a = jpeg("a.jpg");
  // The planted names carry the pid of this very process, so they stand where its own staging
  // files may want to go.
  const std::string pid = std::to_string(::getpid());
  const fs::path journals = home.home() / ".local/share/com.tarnsvale.local/write-journals";
  fs::create_directories(journals);
  const fs::path leftovers[] = {photos() / (".journal." + pid + ".0.tvl-tmp"),
                                photos() / (".a.jpg." + pid + ".0.tvl-tmp"),
                                journals / (".journal." + pid + ".0.tvl-tmp")};
  for (const auto& p : leftovers) {
    exif::test::write_bytes(p, "left behind");
    // Sets the access and modification times to 1000 seconds after the epoch, so the files look
    // long abandoned and not like those of a write in progress.
    const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), long_ago, 0), 0);
  }
  // Writes twice to show that the leftovers block neither the first write nor a later one. The
  // second caption has 3024 characters, so the file has to grow.
  for (const std::string& caption : {std::string("first"), "a longer second caption " + std::string(3000, 'x')}) {
    Json answer = ok("metadata_apply", {{"filePaths", {a}}, {"fields", {field("XMP-dc:Description", caption)}}});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["ok"], true) << answer.dump();
    EXPECT_EQ(tag(a, "XMP-dc:Description"), caption);
  }
  EXPECT_FALSE(fs::exists(leftovers[0]));
  EXPECT_FALSE(fs::exists(leftovers[1]));
}

// A pair member that cannot be written rides on the requested file's outcome,
// after its own keys; the requested file still counts as written.
TEST_F(MetadataApply, AFailedPairMemberIsNamedUnderTheRequestedFile) {
  const auto a = jpeg("a.jpg");
  // This sibling can be written, through a sidecar, which is why the failure list below has one
  // entry and not two.
  raw("A.CR2");
  // With a RAW file of the same stem present, the .heic belongs to the pair as well, and its
  // content is no image that ExifTool could write.
  const auto broken = (photos() / "a.heic").string();
  exif::test::write_bytes(broken, "not an image");
  Json answer = ok("metadata_apply", {{"filePaths", {a}}, {"fields", {field("XMP-dc:Title", "T")}}});
  ASSERT_EQ(answer.size(), 1u);
  const Json& outcome = answer[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : outcome.items()) keys.push_back(k);
  // Checks the order of the keys too: the list of failures comes after the outcome's own three.
  EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "ok", "error", "sibling_failures"})) << outcome.dump();
  EXPECT_EQ(outcome["file_path"], a);
  EXPECT_EQ(outcome["ok"], true);
  ASSERT_EQ(outcome["sibling_failures"].size(), 1u) << outcome.dump();
  const Json& failed = outcome["sibling_failures"][0];
  EXPECT_EQ(failed["file_path"], broken);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << failed.dump();
  EXPECT_EQ(tag(a, "XMP-dc:Title"), "T");
}

TEST_F(MetadataApply, UnprotectInAnyLetterCaseUnlocksTheFile) {
  const auto a = jpeg("locked.jpg");
  // Without write permission the file counts as protected. Setting Tagged to "No" has to lift that
  // as well as write the tag.
  ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
  Json answer = ok("metadata_apply", {{"filePaths", {a}}, {"fields", {field("XMP-photomech:Tagged", "No")}}});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].dump(), Json({{"file_path", a}, {"ok", true}, {"error", nullptr}}).dump())
      << "no sibling_failures member without failed siblings";
  struct stat st {};
  // Reads the mode back from the disk, since the answer says nothing about permissions.
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR) << "the file is no longer protected";
  // An empty field list touches nothing and answers ok.
  Json none = ok("metadata_apply", {{"filePaths", {"/nowhere/x.jpg"}}, {"fields", Json::array()}});
  EXPECT_EQ(none[0]["ok"], true);
}

TEST_F(MetadataApply, SameAndPerFileJobsKeepTheIndexInStep) {
  const auto a = jpeg("a.jpg"), b = jpeg("b.jpg");
  index_row(a);
  // a has an index row and b has none, so the same blank value goes once through an update and
  // once through a new row.
  Json same = ok("metadata_apply_same", {{"filePaths", {a, b}}, {"fields", {field("XMP-dc:Subject", "   ", true)}}});
  EXPECT_EQ(same.size(), 2u);
  EXPECT_EQ(index_text(a, "keywords"), std::nullopt) << "a blank value stores NULL";
  EXPECT_EQ(index_text(b, "keywords"), std::nullopt) << "a provisional row for the file without one";
  // No index row is planted for c, so the run creates a provisional one.
  const auto c = jpeg("c.jpg");
  Json per_file =
      ok("metadata_apply_per_file",
         {{"items",
           {{{"file_path", c},
             {"fields", {field("XMP-dc:Description", "Cap"), field("XMP-xmpMM:PreservedFileName", "IMG_1.JPG")}}}}}});
  EXPECT_EQ(per_file[0]["ok"], true);
  EXPECT_EQ(index_text(c, "description"), "Cap");
  EXPECT_EQ(index_text(c, "preserved_name_lc"), "img_1.jpg") << "only a provisional row takes the file name";
}

TEST_F(MetadataApply, IptcDatasetsFeedTheSameIndexColumnsAsTheirXmpTwins) {
  // A JPEG's Keywords and Caption-Abstract are what ExifTool shows of it: a
  // search must find them as it finds the XMP subject and description.
  const auto a = jpeg("a.jpg");
  // The planted row holds 'old' in persons, a column that neither of the two IPTC fields feeds.
  index_row(a);
  Json written = ok("metadata_apply_per_file", {{"items",
                                                 {{{"file_path", a},
                                                   {"fields",
                                                    {field("IPTC:Keywords", "Leonard, Riverside", true),
                                                     field("IPTC:Caption-Abstract", "Leonard - Riverside Raj")}}}}}});
  EXPECT_EQ(written[0]["ok"], true) << written.dump();
  EXPECT_EQ(index_text(a, "keywords"), "Leonard, Riverside");
  EXPECT_EQ(index_text(a, "keywords_lc"), "leonard, riverside");
  EXPECT_EQ(index_text(a, "description"), "Leonard - Riverside Raj");
  EXPECT_EQ(index_text(a, "persons"), "old") << "a column not written keeps its value";
}

// For lists, the IPTC entries that XMP lacks are added at the end: "a, b" and "b, c" give "a, b,
// c". For plain text, values that match after trimming are kept once and different ones are joined
// by a line break. An empty text counts as missing, and with both missing the result is nullopt,
// not an empty string.
TEST(IndexTwins, AColumnHoldsTheXmpValueAndWhatItsIptcTwinAdds) {
  struct Case {
    std::optional<std::string> xmp, iptc;
    bool list;
    std::optional<std::string> merged;
  } cases[] = {
      {"Leonard", "Leonard, Riverside", true, "Leonard, Riverside"},
      {"a, b", "b, c", true, "a, b, c"},
      {std::nullopt, "Riverside", true, "Riverside"},
      {"Riverside", std::nullopt, true, "Riverside"},
      {"Same text", " Same text ", false, "Same text"},
      {"XMP caption", "IPTC caption", false, "XMP caption\nIPTC caption"},
      {"", "IPTC caption", false, "IPTC caption"},
      {std::nullopt, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::merged_twins(c.xmp, c.iptc, c.list), c.merged)
        << c.xmp.value_or("-") << " / " << c.iptc.value_or("-");
}

// A pair needs a RAW file and a photo of the same stem, compared without letter case. The result
// names the files that were not asked for.
TEST(PairRule, SiblingsByStemWithinTheFolder) {
  tvl::test::TempDir dir;
  const std::string d = dir.path().string();
  for (const char* name : {"a.jpg", "A.CR2", "a.heic", "b.jpg", "b.heic", "c.jpg", "c.nef", "d.xmp", "d.nef", "e"})
    exif::test::write_bytes(dir.path() / name, "x");
  fs::create_directory(dir.path() / "a.dng");  // a folder is never a sibling
  // Writes each sibling as name@index, where the index is the position of the requested path that
  // brought it in. The set makes the order of the result irrelevant.
  auto paths_of = [](const std::vector<metadata::PairSibling>& s) {
    std::set<std::string> out;
    for (const auto& p : s) out.insert(fs::path(p.path).filename().string() + "@" + std::to_string(p.index));
    return out;
  };
  using S = std::set<std::string>;
  // A.CR2 makes this stem a pair, and then a.heic comes along too.
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/a.jpg"})), (S{"A.CR2@0", "a.heic@0"}));
  // b.jpg and b.heic have no RAW file between them, so neither is the other's sibling.
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/b.jpg"})), S{});
  // Both members are requested, so nothing is left to add. The extra "./" shows that paths are
  // compared in cleaned form and not as plain text.
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/c.jpg", d + "/./c.nef"})), S{});
  // The sidecar d.xmp shares the stem but is not a photo of its own.
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/d.nef"})), S{});
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/e"})), S{});
  // Two requested files lead to the same sibling. It is reported once, under the first of them.
  EXPECT_EQ(paths_of(metadata::find_pair_siblings({d + "/A.CR2", d + "/a.heic"})), (S{"a.jpg@0"}));
}

}  // namespace
}  // namespace tvl::commands::test
