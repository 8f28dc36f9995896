// The ingest commands through the real dispatcher, with a real database,
// real files and the real ExifTool: a fake card goes in once and is known
// to the ledger afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "features/ingest/index_copies.h"
#include "features/ingest/run_indexing.h"
#include "support/org_fixture.h"
#include "write_fixtures.h"

namespace tvl::features::ingest {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so tests can write into dest_ or a subfolder that does not
// exist yet. The stream is a temporary that closes at the end of the statement, so the text is in
// the file before the next line runs. An existing file is replaced.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Runs the ingest commands against a made-up card and a destination in one temporary directory.
// The card folder is created, but dest_ is not, so a test can tell from its absence that a refused
// run made nothing there. Tests that need the destination beforehand create it themselves.
class IngestCommands : public commands::test::OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    card_ = dir_.path() / "card" / "DCIM" / "100CANON";
    dest_ = dir_.path() / "dest";
    fs::create_directories(card_);
  }

  // A complete set of arguments that files_ingest accepts. Tests change or erase one key to see
  // how that key alone is handled. The run id is fixed, so separate calls within a test belong to
  // the same run, which the cancel and ticket tests rely on.
  Json ingest_args(const std::vector<std::string>& paths, const std::vector<std::string>& names) {
    return Json{{"paths", paths},   {"targetNames", names}, {"dest", dest_.string()}, {"mode", "copy"},
                {"applyXmp", true}, {"runId", "run-1"},     {"xmpOverwrite", false}};
  }
  // Gives -1 when the query fails or yields no row or number. No COUNT can return that, so a
  // broken query cannot pass for an expected zero.
  std::int64_t count(const std::string& sql) {
    auto r = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
    return r.ok() && *r ? (**r).int_at(0).value_or(-1) : -1;
  }

  fs::path card_, dest_;
};

TEST_F(IngestCommands, AFakeCardGoesInOnceAndTheLedgerKnowsItAfterwards) {
  std::vector<std::string> paths, names;
  Json frames = Json::array();
  // Keeps paths, names and frames in step, one entry per photo at the same index. The size is read
  // from disk, so the file must be written before it is added.
  auto add = [&](const std::string& name, std::int64_t at) {
    paths.push_back((card_ / name).string());
    names.push_back("Game/" + name);
    frames.push_back({{"name", name}, {"capture_at", at}, {"size", fs::file_size(card_ / name)}});
  };
  for (int i = 1; i <= 3; ++i) {
    exif::test::make_jpeg(card_ / ("IMG_000" + std::to_string(i) + ".JPG"), 16, 12);
    add("IMG_000" + std::to_string(i) + ".JPG", 1700000000 + i);
  }
  write(card_ / "IMG_0004.CR3", "raw four");
  // The sidecar and the memo are not added to the lists. The run has to find them next to their
  // photos by itself.
  write(card_ / "IMG_0004.xmp", exif::test::xmp_sidecar("Four"));
  write(card_ / "IMG_0001.WAV", "memo one");
  add("IMG_0004.CR3", 1700000004);
  // The rating is stored under the path on the card, and the run is expected to carry it over to
  // the copy.
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) {
                    return c.execute("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, 5)", {paths[0]});
                  })
                  .ok());

  Json args = ingest_args(paths, names);
  args["stampFields"] = Json::array({{{"tag", "XMP-dc:Title"}, {"value", "Game day"}, {"list", false}}});
  // These lists match paths by position, and their times equal the ones given to add, so the
  // ledger lookup below asks with the same values.
  args["originalNames"] = Json::array({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.CR3"});
  args["captureAts"] = Json::array({1700000001, 1700000002, 1700000003, 1700000004});
  const Json out = ok("files_ingest", args);
  EXPECT_EQ(out["succeeded"], 4);
  // The three JPEGs are stamped. The CR3, whose content here is plain text, is not among them.
  EXPECT_EQ(out["stamped_paths"].size(), 3u);
  EXPECT_EQ(out["destination_folder"], dest_.string());
  const fs::path game = dest_ / "Game";
  // Read back from the copy with ExifTool, so this proves the tag is in the file and not merely
  // reported.
  EXPECT_EQ(exif::test::tag_text(exif::test::exiftool_tags(game / "IMG_0002.JPG", {"XMP-dc:Title"}), "XMP-dc:Title"),
            "Game day");
  EXPECT_EQ(exif::test::tag_text(exif::test::exiftool_tags(game / "IMG_0002.JPG", {"XMP-xmpMM:PreservedFileName"}),
                                 "XMP-xmpMM:PreservedFileName"),
            "IMG_0002.JPG");
  EXPECT_TRUE(fs::exists(game / "IMG_0004.xmp"));
  EXPECT_EQ(test::read_file(game / "IMG_0001.WAV"), "memo one");
  // One row per landed file: the four photos, the memo and the RAW's sidecar.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ingest_ledger WHERE backfilled = 0"), 6);
  // One row is the card file's own and the other belongs to its copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_ratings WHERE rating = 5"), 2);

  // The dialog's pre-flight now skips every frame, so a second run copies nothing.
  const Json verdicts = ok("ingest_ledger_lookup", {{"frames", frames}});
  // One verdict per frame asked about. The frames carry name, capture time and size, not a path.
  ASSERT_EQ(verdicts.size(), 4u);
  for (const auto& v : verdicts) {
    EXPECT_TRUE(v["skip"].get<bool>()) << v.dump();
    EXPECT_TRUE(v["dest_exists"].get<bool>());
  }
  // The destination here is the Game folder itself, so the names come without the prefix. The
  // answer holds positions in the list, not names.
  EXPECT_EQ(
      ok("files_ingest_check", {{"dest", game.string()}, {"targetNames", {"IMG_0001.JPG", "new.jpg"}}})["existing"],
      Json::array({0}));
}

TEST_F(IngestCommands, ArgumentsAreReadStrictly) {
  write(card_ / "A.CR3", "a");
  const std::vector<std::string> one = {(card_ / "A.CR3").string()};
  Json args = ingest_args(one, {"A.CR3"});
  // The mode is matched with its exact letter case.
  args["mode"] = "Copy";
  EXPECT_EQ(fails("files_ingest", args), "invalid mode: Copy");
  // The check would otherwise count a "Move" as a copy and leave the card's files out.
  EXPECT_EQ(fails("files_ingest_check", {{"dest", card_.string()}, {"targetNames", {"A.CR3"}}, {"mode", "Move"}}),
            "invalid mode: Move");
  args = ingest_args(one, {"A.CR3"});
  args.erase("runId");
  EXPECT_TRUE(fails("files_ingest", args).ends_with("command files_ingest missing required key runId"));
  args = ingest_args(one, {"A.CR3"});
  // Capture times must be whole numbers. The fraction is refused, not rounded.
  args["captureAts"] = Json::array({1.5});
  EXPECT_TRUE(fails("files_ingest", args).starts_with("invalid args `captureAts` for command `files_ingest`"));
  // A source path has to be absolute.
  args = ingest_args({"relative/A.CR3"}, {"A.CR3"});
  EXPECT_TRUE(fails("files_ingest", args).starts_with("invalid args `paths`"));
  // The destination and the stamp's fields, at every depth, by name.
  struct Refused {
    const char* key;
    Json value;  // null: the key left out
    const char* error;
  };
  // Each row replaces or removes one key of valid arguments and expects the full message. The
  // misspelled "lst" must be refused by name and not ignored, and a wrong type deep inside a stamp
  // field is still reported under the outer argument.
  const Refused refused[] = {
      {"dest", nullptr,
       "invalid args `dest` for command `files_ingest`: command files_ingest missing required key dest"},
      {"dest", 7, "invalid args `dest` for command `files_ingest`: invalid type: integer `7`, expected a string"},
      {"stampFields", Json::array({{{"tag", "XMP-dc:Title"}, {"value", "x"}, {"lst", false}}}),
       "invalid args `stampFields` for command `files_ingest`: unknown field `lst`, expected one of `tag`, `value`, "
       "`list`"},
      {"stampFields", Json::array({{{"tag", "XMP-dc:Title"}, {"value", 3}, {"list", false}}}),
       "invalid args `stampFields` for command `files_ingest`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& r : refused) {
    // Starts from fresh arguments each time, so a change made for one row does not reach the next.
    args = ingest_args(one, {"A.CR3"});
    if (r.value.is_null()) {
      args.erase(r.key);
    } else {
      args[r.key] = r.value;
    }
    EXPECT_EQ(fails("files_ingest", args), r.error) << r.key << " " << r.value.dump();
  }
  EXPECT_EQ(fails("ingest_prune_empty_dirs", {{"dirs", Json::array()}}),
            "invalid args `dest` for command `ingest_prune_empty_dirs`: command ingest_prune_empty_dirs missing "
            "required key dest");
  // None of the refused calls above may have copied the file.
  EXPECT_FALSE(fs::exists(dest_ / "A.CR3"));
  EXPECT_TRUE(fails("ingest_ledger_lookup", {{"frames", Json::array({{{"name", "a.jpg"}}})}}).find("size") !=
              std::string::npos);
}

// Card numbers come from the program, one transaction per run: runs started
// together get disjoint ranges, the page's start holds while nobody took
// numbers since it read them, and a stored next number is never handed out
// twice.
TEST_F(IngestCommands, CardNumbersAreReservedOnceForEveryRun) {
  // Default has a second key beside its number, which must survive the updates below. The profile
  // "Never saved" is left out on purpose, since one case asks for it.
  ok("settings_set",
     {{"key", "ingest_profiles"}, {"value", R"({"Default":{"dest":"/p","seqStart":10},"Other":{"seqStart":3}})"}});
  struct Case {
    const char* label;
    Json args;
    std::int64_t first;
  };
  // The order matters, because each case starts from the number the earlier ones stored. For
  // Default, 10 plus 4 stores 14. The second page still saw 10, which no longer matches, so it
  // gets 14 and 16 is stored. The third saw 16, so its chosen start of 1 is honoured. The folder
  // goes from 1 to 4 and then to 6.
  const Case cases[] = {
      {"global: the page's start while the stored number is the one it saw",
       {{"mode", "global"}, {"key", "Default"}, {"start", 10}, {"seen", 10}, {"count", 4}},
       10},
      {"global: a second page that saw 10 starts past the first run",
       {{"mode", "global"}, {"key", "Default"}, {"start", 10}, {"seen", 10}, {"count", 2}},
       14},
      {"global: a restart the user chose over the number last seen",
       {{"mode", "global"}, {"key", "Default"}, {"start", 1}, {"seen", 16}, {"count", 1}},
       1},
      {"global: another profile keeps its own count",
       {{"mode", "global"}, {"key", "Other"}, {"start", 3}, {"seen", 3}, {"count", 5}},
       3},
      {"global: a profile never saved keeps its number alone",
       {{"mode", "global"}, {"key", "Never saved"}, {"start", 5}, {"count", 2}},
       5},
      {"folder: absent counts as 1", {{"mode", "folder"}, {"key", "/d/a"}, {"start", 1}, {"count", 3}}, 1},
      {"folder: the next run goes on",
       {{"mode", "folder"}, {"key", "/d/a"}, {"start", 1}, {"seen", 1}, {"count", 2}},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ok("ingest_reserve_seq", c.args), c.first);
  }
  // The setting's value is itself a string of JSON, so it is taken out as text and parsed again.
  const Json profiles = Json::parse(ok("settings_get", {{"key", "ingest_profiles"}}).get<std::string>());
  // The restart at 1 took one number, so the next is 2, although higher numbers were handed out
  // earlier.
  EXPECT_EQ(profiles["Default"]["seqStart"], 2);
  EXPECT_EQ(profiles["Default"]["dest"], "/p") << "the rest of the profile is kept";
  EXPECT_EQ(profiles["Other"]["seqStart"], 8);
  // The profile is created with nothing but its next number, 5 plus 2.
  EXPECT_EQ(profiles["Never saved"], Json({{"seqStart", 7}}));
  EXPECT_EQ(Json::parse(ok("settings_get", {{"key", "ingest_folder_seq"}}).get<std::string>()), Json({{"/d/a", 6}}));

  // Many runs started together: every number once.
  std::vector<std::thread> runs;
  // Sized before the threads start, and each thread writes to its own element, so the vector needs
  // no lock.
  std::vector<std::int64_t> firsts(8);
  for (int i = 0; i < 8; ++i) {
    runs.emplace_back([&, i] {
      // All eight ask with the same start and the same number seen, as if their pages had been
      // opened at one moment. At most one of them can find the stored state as it was described.
      firsts[i] =
          ok("ingest_reserve_seq", {{"mode", "folder"}, {"key", "/d/b"}, {"start", 1}, {"seen", 1}, {"count", 5}})
              .get<std::int64_t>();
    });
  }
  // The results may be read only after the joins. Sorting then removes the order in which the
  // threads happened to finish.
  for (auto& t : runs) t.join();
  std::sort(firsts.begin(), firsts.end());
  // Eight runs of five numbers must begin at 1, 6, 11 and so on up to 36, with neither overlap nor
  // gap.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(firsts[i], 1 + 5 * i);

  // This overwrites the whole setting with a profile that is a list instead of an object, which
  // the first case below must report by the profile's name.
  ok("settings_set", {{"key", "ingest_profiles"}, {"value", R"({"Broken":[1]})"}});
  for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
           {{{"mode", "global"}, {"key", "Broken"}, {"start", 1}, {"count", 1}}, "the stored ingest profile Broken"},
           {{{"mode", "folder"}, {"key", "/d"}, {"start", 1}, {"count", -1}}, "invalid count: -1"},
           {{{"mode", "both"}, {"key", "/d"}, {"start", 1}, {"count", 1}}, "invalid numbering: both"}}) {
    const auto answer = call("ingest_reserve_seq", args);
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.error().find(error), std::string::npos) << answer.error();
  }
}

TEST_F(IngestCommands, AnUnchosenDestinationIsRefused) {
  // A second harness without the usual grants, sharing this test's database. Just the card folder
  // is granted, so the refusal can come from nothing but the destination.
  test::CommandHarness strict(test::CommandHarness::Grants::None);
  strict.state().manage(pool_);
  write(card_ / "A.CR3", "a");
  strict.grant_folder(card_);
  auto a = strict.invoke("files_ingest", ingest_args({(card_ / "A.CR3").string()}, {"A.CR3"}));
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error().find("was not chosen as a destination folder"), std::string::npos) << a.error();
  // The refusal has to come before the destination folder is created.
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(IngestCommands, CancelMarksOnceAndClears) {
  write(card_ / "A.CR3", "a");
  // The cancel arrives before the run starts, so the mark has to wait under the run id until
  // files_ingest looks for it. It is sent twice to show that a repeat adds nothing: a single clear
  // further down is enough to lift it.
  ok("files_ingest_cancel", {{"runId", "run-1"}});
  ok("files_ingest_cancel", {{"runId", "run-1"}});
  Json out = ok("files_ingest", ingest_args({(card_ / "A.CR3").string()}, {"A.CR3"}));
  // A cancelled run is an ordinary answer with a flag and the sources it left out, not a command
  // error.
  EXPECT_TRUE(out["cancelled"].get<bool>());
  EXPECT_EQ(out["cancelled_sources"], Json::array({(card_ / "A.CR3").string()}));
  // Without clearing, the next run under the same id would be cancelled as well.
  ok("files_ingest_cancel", {{"runId", "run-1"}, {"clear", true}});
  out = ok("files_ingest", ingest_args({(card_ / "A.CR3").string()}, {"A.CR3"}));
  EXPECT_FALSE(out["cancelled"].get<bool>());
  EXPECT_EQ(out["succeeded"], 1);
}

TEST_F(IngestCommands, CheckListsTheNamesThatExist) {
  write(dest_ / "a.jpg", "x");
  write(dir_.path() / "secret.jpg", "x");
  const auto existing = [&](const Json& names) {
    return ok("files_ingest_check", {{"dest", dest_.string()}, {"targetNames", names}})["existing"];
  };
  // Positions are reported per entry, so a name listed twice appears under both of its indexes.
  EXPECT_EQ(existing({"a.jpg", "b.jpg", "a.jpg"}), Json::array({0, 2}));
  // The file does exist one level above the destination, but a name that climbs out of it is not
  // reported as existing.
  EXPECT_EQ(existing({"../secret.jpg"}), Json::array());
  EXPECT_EQ(existing(Json::array()), Json::array());
}

// With the sources, the check tells a group an interrupted run left
// unfinished from one that is whole: the re-run takes up the first.
TEST_F(IngestCommands, CheckWithTheSourcesTellsUnfinishedGroupsApart) {
  write(card_ / "IMG_0001.JPG", "photo one");
  write(card_ / "IMG_0001.WAV", "memo one");
  write(card_ / "DSC_0002.NEF", "raw two");
  write(card_ / "DSC_0002.xmp", "sidecar two");
  write(card_ / "IMG_0003.JPG", "photo three");
  write(card_ / "IMG_0004.JPG", "photo four");
  write(dest_ / "IMG_0001.JPG", "photo one");  // its memo did not land
  write(dest_ / "DSC_0002.NEF", "raw two");    // whole with its sidecar
  write(dest_ / "DSC_0002.xmp", "sidecar two");
  write(dest_ / "IMG_0003.JPG", "another frame's!");  // a name taken by something else
  write(dest_ / "IMG_0003A.JPG", "photo three");      // its copy under a letter suffix
  // The order fixes the indexes used in the expected answers below: 0 lacks its memo, 1 is whole,
  // 2 landed under a letter suffix and 3 has not landed.
  const std::vector<std::string> names = {"IMG_0001.JPG", "DSC_0002.NEF", "IMG_0003.JPG", "IMG_0004.JPG"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back((card_ / n).string());
  struct Case {
    const char* mode;
    Json expected;
  };
  // In copy mode groups 1 and 2 are done and group 0 still needs its memo, the one companion to
  // copy. In move mode the card's originals are still there, so the landed groups count as
  // unfinished too. The four card files to remove are IMG_0001.JPG, the NEF with its sidecar, and
  // IMG_0003.JPG, whose copy is IMG_0003A.JPG. Group 3 appears in neither list because it simply
  // has to be ingested.
  const Case cases[] = {
      {"copy", {{"existing", {1, 2}}, {"unfinished", {0}}, {"companions_to_copy", 1}, {"card_files_to_remove", 0}}},
      {"move",
       {{"existing", Json::array()},
        {"unfinished", {0, 1, 2}},
        {"companions_to_copy", 1},
        {"card_files_to_remove", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(
        ok("files_ingest_check",
           {{"dest", dest_.string()}, {"targetNames", names}, {"paths", paths}, {"mode", c.mode}, {"applyXmp", true}})
            .dump(),
        c.expected.dump());
  }
  // Without the sources only the names taken count: nothing is unfinished.
  EXPECT_EQ(ok("files_ingest_check", {{"dest", dest_.string()}, {"targetNames", names}}).dump(),
            R"({"existing":[0,1,2],"unfinished":[],"companions_to_copy":0,"card_files_to_remove":0})");
}

TEST_F(IngestCommands, PruningRemovesOnlyEmptyFoldersUnderTheDestination) {
  const fs::path d = dest_;
  fs::create_directories(d / "A" / "B");
  fs::create_directories(d / "C" / "D");
  write(d / "C" / "keep.jpg", "x");
  fs::create_directories(dir_.path() / "outside" / "E");
  fs::create_directories(dir_.path() / "outside" / "F");
  // A folder reached through this link looks as if it were under the destination, but really lies
  // outside it.
  fs::create_directory_symlink(dir_.path() / "outside", d / "link");
  // The list mixes valid folders with ways out of the destination: a plain outside path, one that
  // climbs out with "..", one through the link, and finally the destination itself.
  const Json removed =
      ok("ingest_prune_empty_dirs",
         {{"dest", d.string()},
          {"dirs",
           {(d / "A" / "B").string(), (d / "C" / "D").string(), (dir_.path() / "outside" / "E").string(),
            (d / "A" / ".." / ".." / "outside").string(), (d / "link" / "F").string(), d.string()}}});
  // Removing B leaves A empty, so A goes too without having been asked for, child before parent. C
  // stays because it still holds keep.jpg.
  EXPECT_EQ(removed, Json::array({(d / "A" / "B").string(), (d / "A").string(), (d / "C" / "D").string()}));
  EXPECT_TRUE(fs::exists(d / "C" / "keep.jpg"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside" / "E"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside" / "F"));
  EXPECT_TRUE(fs::exists(d));
}

TEST_F(IngestCommands, DiskFreeAndVolumeIds) {
  fs::create_directories(dest_);
  // Neither "not" nor "yet" exists, so the free space has to be found without the folder itself.
  const Json report = ok("ingest_disk_free", {{"dest", (dest_ / "not" / "yet").string()}, {"source", nullptr}});
  EXPECT_TRUE(report["dest_free"].is_number());
  EXPECT_EQ(report["boot_root"], "/");
  // Without a source there is nothing to compare, and the answer is false, not null.
  EXPECT_FALSE(report["same_volume_as_source"].get<bool>());
  std::vector<std::string> keys;
  for (auto& [k, v] : report.items()) keys.push_back(k);
  // Iterates the answer to fix the order of its keys, which a comparison by key would not notice.
  EXPECT_EQ(keys, (std::vector<std::string>{"dest_free", "dest_root", "boot_free", "boot_root", "boot_is_dest",
                                            "same_volume_as_source"}));
  write(card_ / "A.CR3", "a");
  const Json with_source = ok("ingest_disk_free", {{"dest", dest_.string()}, {"source", (card_ / "A.CR3").string()}});
  // Card and destination lie in the same temporary directory and therefore on one volume.
  EXPECT_TRUE(with_source["same_volume_as_source"].get<bool>());

  const Json ids = ok("ingest_volume_ids", {{"paths", {(card_ / "A.CR3").string(), dest_.string()}}});
  ASSERT_EQ(ids.size(), 2u);
  // One id per path in the order asked, and equal ids mean the same volume.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ok("ingest_ledger_lookup", {{"frames", Json::array()}}), Json::array());
}

TEST_F(IngestCommands, LandedFilesGoIntoTheSearchIndex) {
  // An empty list is a valid request that indexes nothing.
  EXPECT_EQ(ok("ingest_index_paths", {{"paths", Json::array()}}), 0);
  exif::test::make_jpeg(card_ / "IMG_0001.JPG", 16, 12);
  EXPECT_EQ(ok("ingest_index_paths", {{"paths", {(card_ / "IMG_0001.JPG").string()}}}), 1);
  // count takes no parameters, so the path is placed in the SQL text. That works as long as the
  // temporary path contains no quote.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path = '" + (card_ / "IMG_0001.JPG").string() + "'"), 1);
}

TEST_F(IngestCommands, EachChunksCopiesAreInTheSearchIndexOnceItsTicketIsWaitedFor) {
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) exif::test::make_jpeg(card_ / name, 16, 12);
  Json args = ingest_args({(card_ / "IMG_0001.JPG").string(), (card_ / "IMG_0002.JPG").string()},
                          {"IMG_0001.JPG", "IMG_0002.JPG"});
  args["stampFields"] = Json::array({{{"tag", "XMP-dc:Title"}, {"value", "Game day"}, {"list", false}}});
  args["originalNames"] = Json::array({"IMG_0001.JPG", "IMG_0002.JPG"});
  // Both files_ingest calls use the run id run-1, as two chunks of one run. Tickets count upwards
  // within the run, so the first chunk gets 1 and the second 2.
  const Json first = ok("files_ingest", args);
  EXPECT_EQ(first["succeeded"], 2);
  EXPECT_EQ(first["index_ticket"], 1) << first.dump();
  const Json second = ok("files_ingest", ingest_args({(card_ / "IMG_0003.JPG").string()}, {"IMG_0003.JPG"}));
  EXPECT_EQ(second["index_ticket"], 2) << second.dump();

  // Waits for the first chunk alone. The empty list means that no failure was reported. Counting
  // rows before this returned could miss copies still being indexed.
  EXPECT_EQ(ok("ingest_index_wait", {{"runId", "run-1"}, {"through", 1}}), Json::array());
  // The rows hold what the copies carry: the stamp and the card name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path LIKE '" + dest_.string() +
                  "/%' AND title = 'Game day' AND preserved_name_lc LIKE 'img_000_.jpg'"),
            2);
  // Without "through" the wait covers the whole run, so the third copy must have its row too. That
  // copy was ingested without a stamp, which is why the query above leaves it out.
  EXPECT_EQ(ok("ingest_index_wait", {{"runId", "run-1"}}), Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index WHERE file_path LIKE '" + dest_.string() + "/%'"), 3);
  // The run's end forgets it; a chunk that landed nothing has nothing to wait for.
  ok("files_ingest_cancel", {{"runId", "run-1"}, {"clear", true}});
  // Looks at the shared state directly, since no command used here shows that the run's entry is
  // gone.
  EXPECT_EQ(RunIndexing::of(harness_.state()).run_count(), 0u);
  EXPECT_TRUE(ok("files_ingest", ingest_args({}, {}))["index_ticket"].is_null());
  EXPECT_EQ(fails("ingest_index_wait", {{"runId", "run-1"}, {"through", -1}}), "through must not be negative");
}

TEST_F(IngestCommands, TheCardNameWrittenBehindACopyReachesItsIndexRow) {
  // The content is plain text, not a real RAW file, but the copy still gets an index row.
  write(card_ / "IMG_0004.CR3", "raw four");
  const Json out = ok("files_ingest", ingest_args({(card_ / "IMG_0004.CR3").string()}, {"IMG_0004.CR3"}));
  ASSERT_EQ(out["final_paths"].size(), 1u);
  const std::string copy = out["final_paths"][0];
  // The row must exist before the metadata is written, because the test is about updating a row
  // that is already there.
  ok("ingest_index_wait", {{"runId", "run-1"}, {"through", out["index_ticket"]}});
  const std::string row = "SELECT COUNT(*) FROM photo_index WHERE file_path = '" + copy + "'";
  ASSERT_EQ(count(row), 1);
  // What the dialog writes behind a copy the run could not stamp; a later
  // write of another name leaves the card name as it is.
  for (const char* name : {"IMG_0004.CR3", "renamed.cr3"}) {
    ok("metadata_apply_per_file",
       {{"items",
         {{{"file_path", copy},
           {"fields", {{{"tag", "XMP-xmpMM:PreservedFileName"}, {"value", name}, {"list", false}}}}}}}});
    EXPECT_EQ(count(row + " AND preserved_name_lc = 'img_0004.cr3'"), 1) << name;
  }
}

TEST_F(IngestCommands, CopiesTheIndexCouldNotTakeAreNamedAsAFailure) {
  // The copies are made directly in the destination and index_copies is called without a command,
  // so the readers below can stand in for ExifTool and fail on demand.
  fs::create_directories(dest_);
  exif::test::make_jpeg(dest_ / "a.jpg", 16, 12);
  exif::test::make_jpeg(dest_ / "b.jpg", 16, 12);
  const std::vector<std::string> copies = {(dest_ / "a.jpg").string(), (dest_ / "b.jpg").string()};
  // A reader that answers for the first copy only, as when one file cannot
  // be read.
  const search::TagReader first_only = [](const std::vector<std::string>& paths) {
    // Reports success with a list shorter than the request, so the missing copy must be noticed by
    // comparing what came back with what was asked.
    return Result<std::vector<exif::write::FileTags>>(std::vector<exif::write::FileTags>{{paths.front(), {}}});
  };
  const search::TagReader failing = [](const std::vector<std::string>&) {
    return Result<std::vector<exif::write::FileTags>>(Error("exiftool died"));
  };
  // Three depths of failure: a reader that skips a file, a reader whose calls fail, and no reader
  // at all. The first two are told as a count of copies, 1 of 2 and 2 of 2. The last passes on the
  // reason, as no copy was even tried.
  const struct {
    Result<search::TagReader> reader;
    std::optional<std::string> failure;
  } cases[] = {
      {Result<search::TagReader>(first_only), "1 of 2 copies are not in the search index (the log says why)"},
      {Result<search::TagReader>(failing), "2 of 2 copies are not in the search index (the log says why)"},
      {Result<search::TagReader>(Error("exiftool binary not found")),
       "the copies are not in the search index: exiftool binary not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(index_copies(*pool_, c.reader, copies), c.failure);
  // With no copies there is nothing to report, even when the reader is itself an error.
  EXPECT_EQ(index_copies(*pool_, Result<search::TagReader>(Error("unused")), {}), std::nullopt);
}

}  // namespace
}  // namespace tvl::features::ingest
