// The file-operation commands through the real dispatcher with real files:
// transfers with their conflict policies, formats, companions and per-run
// cancel, the conflict check, the rename commands, and opening photos in
// the editor of the settings (a recording script stands in for it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "features/fileops/fileops_fixture.h"
#include "support/org_fixture.h"
#include "support/private_home.h"
#include "write_fixtures.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

using test::write;

// Gives each test its own source and destination folders below a temporary directory and sends
// commands through the inherited helpers: ok() returns the answer of a command that succeeded,
// fails() the error text of one that did not. Commands work on real files, so tests check both the
// JSON answer and what is on disk afterwards. State carries over within a test: a file left in the
// destination by one transfer is a conflict for the next, which makes the order of calls matter.
// Database rows are written and counted with exec() and count().
class FileCommands : public commands::test::OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    src_ = dir_.path() / "src";
    dest_ = dir_.path() / "dest";
    // Only the source is created. The destination stays a bare path until a test writes into it or
    // a transfer creates it, which the argument test relies on to show that refused calls touch
    // nothing.
    fs::create_directories(src_);
  }
  std::string s(const std::string& name) const { return (src_ / name).string(); }
  // Takes its arguments by value and sets dest on the copy, replacing one the caller gave. A test
  // that needs another destination calls ok() directly.
  Json transfer(Json args) {
    args["dest"] = dest_.string();
    return ok("files_transfer", args);
  }

  fs::path src_, dest_;
};

TEST_F(FileCommands, TransfersFollowTheirConflictPolicies) {
  write(src_ / "IMG_0001.JPG", "new");
  write(dest_ / "IMG_0001.JPG", "old");
  // Without onConflict the taken name is kept and the newcomer gets a letter before its extension:
  // IMG_0001.JPG becomes IMG_0001A.JPG.
  auto renamed = transfer({{"paths", {s("IMG_0001.JPG")}}, {"mode", "copy"}});
  EXPECT_EQ(renamed["renamed"], 1);
  EXPECT_EQ(renamed["final_paths"], Json::array({(dest_ / "IMG_0001A.JPG").string()}));
  auto skipped = transfer({{"paths", {s("IMG_0001.JPG")}}, {"mode", "copy"}, {"onConflict", "skip"}});
  EXPECT_EQ(skipped["skipped"], 1);
  EXPECT_EQ(tvl::test::read_file(dest_ / "IMG_0001.JPG"), "old");
  // The destination still reads "old" here because the skip left it alone, so reading "new"
  // afterwards can only come from this overwrite.
  auto over = transfer({{"paths", {s("IMG_0001.JPG")}}, {"mode", "copy"}, {"onConflict", "overwrite"}});
  EXPECT_EQ(over["succeeded"], 1);
  EXPECT_EQ(tvl::test::read_file(dest_ / "IMG_0001.JPG"), "new");

  // A link to the source is the source: overwriting it would empty the photo.
  fs::create_directories(dest_ / "links");
  // A hard link gives one file two unrelated paths, so comparing path strings would not reveal
  // that source and target are the same. The run must count it as skipped even though overwrite
  // was asked for.
  fs::create_hard_link(src_ / "IMG_0001.JPG", dest_ / "links" / "IMG_0001.JPG");
  auto self = ok("files_transfer", {{"paths", {s("IMG_0001.JPG")}},
                                    {"dest", (dest_ / "links").string()},
                                    {"mode", "copy"},
                                    {"onConflict", "overwrite"}});
  EXPECT_EQ(self["skipped"], 1);
  EXPECT_EQ(tvl::test::read_file(src_ / "IMG_0001.JPG"), "new");
}

// Takes each name length through copy, overwrite and move, once in plain letters and once with
// multibyte characters. File systems commonly limit names in bytes, so a multibyte name reaches
// the limit with fewer characters.
TEST_F(FileCommands, NamesUpToTheLimitAreCopiedOverwrittenAndMoved) {
  for (const std::size_t bytes : tvl::test::kLongNameLengths) {
    for (const bool multibyte : {false, true}) {
      const std::string name = tvl::test::name_of_bytes(bytes, ".JPG", multibyte);
      SCOPED_TRACE(std::to_string(bytes) + (multibyte ? " multibyte" : ""));
      write(src_ / name, "first");
      EXPECT_EQ(transfer({{"paths", {s(name)}}, {"mode", "copy"}})["succeeded"], 1);
      // New content tells the overwrite apart from the first copy; with the same text the read
      // below would pass even if nothing had been replaced.
      write(src_ / name, "second");
      EXPECT_EQ(transfer({{"paths", {s(name)}}, {"mode", "copy"}, {"onConflict", "overwrite"}})["succeeded"], 1);
      EXPECT_EQ(tvl::test::read_file(dest_ / name), "second");
      // Clears the name before the move. Otherwise the default policy would look for another name,
      // and the read below would find "second" from the earlier copy, proving nothing about the
      // move.
      fs::remove(dest_ / name);
      EXPECT_EQ(transfer({{"paths", {s(name)}}, {"mode", "move"}})["succeeded"], 1);
      EXPECT_EQ(tvl::test::read_file(dest_ / name), "second");
      EXPECT_FALSE(fs::exists(src_ / name));
    }
  }
}

// Separates two kinds of failure: bad arguments fail the whole command, while a file that cannot
// be handled is listed under "failed" in an otherwise successful answer.
TEST_F(FileCommands, TransferArgumentsAndPerFileRefusals) {
  write(src_ / "clip.mp4");
  write(src_ / "A.jpg");
  fs::create_directories(src_ / "folder");
  // The path list is empty, so the error can only come from the argument itself. Mode names are
  // case-sensitive: "Copy" is not "copy".
  EXPECT_EQ(fails("files_transfer", {{"paths", Json::array()}, {"dest", dest_.string()}, {"mode", "Copy"}}),
            "invalid mode: Copy");
  EXPECT_EQ(fails("files_transfer",
                  {{"paths", Json::array()}, {"dest", dest_.string()}, {"mode", "copy"}, {"onConflict", "replace"}}),
            "invalid on_conflict: replace");
  EXPECT_EQ(fails("files_transfer",
                  {{"paths", Json::array()}, {"dest", dest_.string()}, {"mode", "copy"}, {"format", "gif"}}),
            "invalid format: gif");
  // Stems pair with files by position, so two stems for one file is an error of the whole call,
  // not something to cut to length.
  EXPECT_EQ(fails("files_transfer",
                  {{"paths", {s("A.jpg")}}, {"dest", dest_.string()}, {"mode", "copy"}, {"targetStems", {"a", "b"}}}),
            "target_stems (2) must match the files (1)");
  // Arguments of the wrong shape are refused before anything is copied.
  const std::pair<Json, std::string> refused[] = {
      {{{"dest", dest_.string()}, {"mode", "copy"}},
       "invalid args `paths` for command `files_transfer`: command files_transfer missing required key paths"},
      {{{"paths", s("A.jpg")}, {"dest", dest_.string()}, {"mode", "copy"}},
       "invalid args `paths` for command `files_transfer`: invalid type: string \"" + s("A.jpg") +
           "\", expected a sequence"},
      {{{"paths", {"A.jpg"}}, {"dest", dest_.string()}, {"mode", "copy"}},
       "invalid args `paths` for command `files_transfer`: not an absolute path: A.jpg"},
      {{{"paths", {s("A.jpg")}}, {"dest", dest_.string()}, {"mode", "copy"}, {"move", true}},
       "invalid args `move` for command `files_transfer`: command files_transfer does not take the key move (it "
       "takes paths, mode, dest, applyCrops, applyAdjustments, maxLongEdge, dontEnlarge, jpegQuality, maxFileSizeKb, "
       "embedMetadata, onConflict, format, watermarkPresetId, sharpen, targetStems, runId)"},
      {{{"paths", {s("A.jpg")}}, {"dest", dest_.string()}, {"mode", "copy"}, {"jpegQuality", 256}},
       "invalid args `jpegQuality` for command `files_transfer`: invalid value: integer `256`, expected u8"},
      {{{"paths", {s("A.jpg")}}, {"dest", dest_.string()}, {"mode", "copy"}, {"targetStems", {"a", nullptr}}},
       "invalid args `targetStems` for command `files_transfer`: invalid type: null, expected a string"},
  };
  // The arguments are printed on a mismatch because the cases share this one line.
  for (const auto& [args, error] : refused) EXPECT_EQ(fails("files_transfer", args), error) << args.dump();
  EXPECT_FALSE(fs::exists(dest_));
  // An empty list with valid arguments is a success with a total of 0, and it still creates the
  // destination folder.
  auto empty = transfer({{"paths", Json::array()}, {"mode", "copy"}});
  EXPECT_EQ(empty["total"], 0);
  EXPECT_TRUE(fs::is_directory(dest_));

  // Three sources give three entries in "failed", in the order of the paths. That is why index 2
  // is the folder, which reports its own reason instead of the one about Copy mode.
  auto out = transfer({{"paths", {s("A.jpg"), s("clip.mp4"), s("folder")}}, {"mode", "move"}, {"format", "png"}});
  ASSERT_EQ(out["failed"].size(), 3u);
  EXPECT_EQ(out["failed"][0]["error"], "format conversion requires Copy mode");
  EXPECT_EQ(out["failed"][2]["error"], "is a folder, not a photo");
  auto mp4 = transfer({{"paths", {s("clip.mp4")}}, {"mode", "copy"}, {"format", "jpg"}});
  EXPECT_EQ(mp4["failed"][0]["error"], "cannot produce the export you asked for: this build cannot render MP4 files");
  // No format is named here, but a size limit still requires rendering, and the result would have
  // to be an MP4. The message therefore points to the formats that can be chosen instead.
  auto own = transfer({{"paths", {s("clip.mp4")}}, {"mode", "copy"}, {"maxLongEdge", 2000}});
  EXPECT_EQ(own["failed"][0]["error"],
            "cannot produce the export you asked for: it cannot be written in its own format — choose JPEG, PNG or "
            "TIFF as the export format");
  // A move that failed must leave its source where it was.
  EXPECT_TRUE(fs::exists(src_ / "A.jpg"));
}

// Moves one RAW file of a RAW and JPEG pair and checks each companion by who else needs it: the
// sidecar leaves with the RAW file, while the memo, shared with the JPEG, arrives at the
// destination and also stays behind.
TEST_F(FileCommands, MovedRawTakesItsSidecarMemoAndRecordsAndStemsAreCleaned) {
  write(src_ / "IMG_0001.CR3", "raw");
  write(src_ / "IMG_0001.JPG", "jpg");
  write(src_ / "IMG_0001.xmp", "xmp");
  write(src_ / "IMG_0001.WAV", "memo");
  ::chmod(s("IMG_0001.CR3").c_str(), 0444);
  // The rating is keyed by the full path, so it would be lost to the photo unless the row is
  // changed to the new path along with the move.
  exec("INSERT INTO photo_ratings (file_path, rating) VALUES ('" + s("IMG_0001.CR3") + "', 5)");
  // A slash in a stem would name a subfolder. It becomes a dash, and the extension comes from the
  // source: "Smith/Jones" gives Smith-Jones.CR3, and the sidecar and memo take the same stem.
  auto out = transfer({{"paths", {s("IMG_0001.CR3")}}, {"mode", "move"}, {"targetStems", {"Smith/Jones"}}});
  EXPECT_EQ(out["final_paths"], Json::array({(dest_ / "Smith-Jones.CR3").string()}));
  EXPECT_FALSE(fs::exists(src_ / "IMG_0001.CR3"));
  EXPECT_EQ(tvl::test::read_file(dest_ / "Smith-Jones.xmp"), "xmp");
  EXPECT_FALSE(fs::exists(src_ / "IMG_0001.xmp"));  // no other RAW file needs it
  EXPECT_EQ(tvl::test::read_file(dest_ / "Smith-Jones.WAV"), "memo");
  EXPECT_TRUE(fs::exists(src_ / "IMG_0001.WAV"));  // the JPEG keeps its memo
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "Smith-Jones.CR3").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. A move keeps the read-only mode,
  // unlike the copy below.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM photo_ratings WHERE file_path = '" + (dest_ / "Smith-Jones.CR3").string() + "'"), 1);
  // A protected source copied as bytes lands writable.
  ::chmod(s("IMG_0001.JPG").c_str(), 0444);
  // Nothing usable remains of a stem made only of dots, so the file keeps its own name,
  // IMG_0001.JPG.
  auto copy = transfer({{"paths", {s("IMG_0001.JPG")}}, {"mode", "copy"}, {"targetStems", {"..."}}});
  ASSERT_EQ(::stat((dest_ / "IMG_0001.JPG").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(FileCommands, ARenderedJpegCopyAndACancelOfOneRunOnly) {
  exif::test::make_jpeg(src_ / "big.jpg", 64, 48);
  // A limit of 32 on the long edge of a 64 by 48 picture means 32 by 24. Only success and a
  // non-empty file are checked here, not the size of the picture.
  auto out = transfer({{"paths", {s("big.jpg")}}, {"mode", "copy"}, {"maxLongEdge", 32}, {"jpegQuality", 80}});
  ASSERT_EQ(out["succeeded"], 1) << out.dump();
  EXPECT_GT(fs::file_size(dest_ / "big.jpg"), 0u);
  auto png = transfer({{"paths", {s("big.jpg")}}, {"mode", "copy"}, {"format", "png"}, {"embedMetadata", false}});
  ASSERT_EQ(png["final_paths"], Json::array({(dest_ / "big.png").string()})) << png.dump();
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  // This shows the content was converted and not just the extension.
  EXPECT_EQ(tvl::test::read_file(dest_ / "big.png").substr(1, 3), "PNG");
  auto tif = transfer({{"paths", {s("big.jpg")}}, {"mode", "copy"}, {"format", "tiff"}, {"embedMetadata", false}});
  ASSERT_EQ(tif["final_paths"], Json::array({(dest_ / "big.tif").string()})) << tif.dump();
  // "II" opens a little-endian TIFF file. The format is asked for as "tiff" but the extension
  // written is .tif.
  EXPECT_EQ(tvl::test::read_file(dest_ / "big.tif").substr(0, 2), "II");

  // A cancel for another run leaves this one alone; its own stops it first.
  ok("files_transfer_cancel", {{"runId", "other"}});
  auto untouched =
      transfer({{"paths", {s("big.jpg")}}, {"mode", "copy"}, {"runId", "mine"}, {"onConflict", "overwrite"}});
  EXPECT_FALSE(untouched["cancelled"].get<bool>());
  // The cancel arrives before its run starts and must be remembered by run id. The run then stops
  // ahead of its first file, yet still reports both requested files in its total.
  ok("files_transfer_cancel", {{"runId", "mine2"}});
  auto stopped = transfer({{"paths", {s("big.jpg"), s("big.jpg")}}, {"mode", "copy"}, {"runId", "mine2"}});
  EXPECT_TRUE(stopped["cancelled"].get<bool>());
  EXPECT_EQ(stopped["total"], 2);
  EXPECT_EQ(stopped["succeeded"], 0);
}

TEST_F(FileCommands, ConflictCheckReportsExistingNamesOnly) {
  write(dest_ / "IMG_0001.JPG");
  write(dest_ / "sub" / "IMG_0002.JPG");
  // Four names cover the cases: an existing file, an existing folder, which also blocks a name, a
  // path with a slash, which is not reported although that file exists, and a name that is free.
  auto found = ok("files_conflict_check",
                  {{"dest", dest_.string()}, {"names", {"IMG_0001.JPG", "sub", "sub/IMG_0002.JPG", "none.jpg"}}});
  EXPECT_EQ(found, Json::array({"IMG_0001.JPG", "sub"}));
  // A destination that is a file, not a folder, gives an empty list instead of an error.
  EXPECT_EQ(ok("files_conflict_check", {{"dest", (dest_ / "IMG_0001.JPG").string()}, {"names", {"x"}}}), Json::array());
}

TEST_F(FileCommands, RenameCommandsCheckThenRenameAFrame) {
  write(src_ / "IMG_1.CR3");
  write(src_ / "IMG_1.JPG");
  write(src_ / "Final.JPG");
  const Json paths = {s("IMG_1.CR3"), s("IMG_1.JPG")};
  // The check succeeds as a command either way: its answer is the message to show, or null when
  // the names are free. Only Final.JPG is taken, but that blocks the whole pair.
  EXPECT_EQ(ok("files_rename_check", {{"paths", paths}, {"targetNames", {"Final.CR3", "Final.JPG"}}}),
            "Name already in use");
  EXPECT_EQ(ok("files_rename_check", {{"paths", paths}, {"targetNames", {"FinalA.CR3", "FinalA.JPG"}}}), nullptr);
  // The batch does not stop at the taken name. Final.CR3 was free, yet both files get the letter A
  // so that the RAW file and its JPEG keep one stem.
  auto out = ok("files_rename_batch", {{"paths", paths}, {"targetNames", {"Final.CR3", "Final.JPG"}}});
  EXPECT_EQ(out["final_paths"], Json::array({s("FinalA.CR3"), s("FinalA.JPG")}));
}

// The system ends a name at a NUL: every command that gives a new name
// refuses one instead of renaming to the part before it.
TEST_F(FileCommands, ANulInANewNameIsRefusedNotCut) {
  write(src_ / "IMG_1.JPG", "photo");
  fs::create_directories(src_ / "Game");
  // Taken before the first attempt and compared after the last, so a rename or a new folder from
  // any of the four commands would show.
  const auto before = tvl::test::snapshot_tree(src_);
  // Built by count because a "\0" literal converts to an empty string, and the test names would
  // then hold no NUL at all.
  const std::string nul(1, '\0');
  EXPECT_EQ(ok("files_rename_check", {{"paths", {s("IMG_1.JPG")}}, {"targetNames", {"Final.JPG" + nul + ".txt"}}}),
            "Can't use that character");
  // The batch reports the bad name per file in a successful answer, whereas the two folder
  // commands below fail as a whole.
  auto batch = ok("files_rename_batch", {{"paths", {s("IMG_1.JPG")}}, {"targetNames", {"Final.JPG" + nul + ".txt"}}});
  ASSERT_EQ(batch["failed"].size(), 1u) << batch.dump();
  EXPECT_EQ(batch["failed"][0]["error"], "a name cannot contain a NUL character");
  EXPECT_EQ(fails("folder_rename", {{"path", s("Game")}, {"newName", "Final" + nul + "x"}}),
            "a name cannot contain a NUL character");
  EXPECT_EQ(fails("folder_create", {{"parentPath", src_.string()}, {"name", "New" + nul + "x"}}),
            "a name cannot contain a NUL character");
  EXPECT_EQ(tvl::test::snapshot_tree(src_), before);
}

TEST_F(FileCommands, OpenInAppStartsOnlyTheConfiguredExecutable) {
  const fs::path log = dir_.path() / "args.txt";
  const fs::path script = dir_.path() / "editor.sh";
  // Writes one line per argument, so a path with a space that was split on the way would show up
  // as two lines.
  write(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
  ::chmod(script.c_str(), 0755);
  write(src_ / "with space.jpg");
  write(src_ / "b.jpg");
  const Json paths = {s("with space.jpg"), s("b.jpg")};

  EXPECT_NE(fails("files_open_in_app", {{"paths", paths}}).find("No editing app set"), std::string::npos);
  // The spaces around the path must be trimmed before use, or no such program would be found.
  ok("settings_set", {{"key", "external_raw_editor"}, {"value", " " + script.string() + " "}});
  // The caller cannot name a program: only the configured one starts.
  EXPECT_NE(
      fails("files_open_in_app", {{"appPath", "/bin/false"}, {"paths", paths}}).find("does not take the key appPath"),
      std::string::npos);
  ok("files_open_in_app", {{"paths", paths}});
  // The command does not wait for the editor, so the log is polled for up to 200 times 10 ms,
  // about two seconds. The expected size is both paths plus two newlines; if time runs out, the
  // comparison below fails.
  for (int i = 0; i < 200 && tvl::test::read_file(log).size() < s("with space.jpg").size() + s("b.jpg").size() + 2;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tvl::test::read_file(log), s("with space.jpg") + "\n" + s("b.jpg") + "\n");

  ::chmod(script.c_str(), 0644);
  EXPECT_NE(fails("files_open_in_app", {{"paths", paths}}).find("not an executable program"), std::string::npos);
  // A folder usually carries the execute bit too, so a permission check alone would accept it.
  ok("settings_set", {{"key", "external_raw_editor"}, {"value", dir_.path().string()}});
  EXPECT_NE(fails("files_open_in_app", {{"paths", paths}}).find("not a program file"), std::string::npos);
  Json many = Json::array();
  // The same path 101 times counts as 101 photos. The setting still names a folder here, so the
  // count is judged before the editor.
  for (int i = 0; i < 101; ++i) many.push_back(s("b.jpg"));
  EXPECT_NE(fails("files_open_in_app", {{"paths", many}}).find("That's 101 photos"), std::string::npos);
  // An empty list answers null even with an unusable editor set, so there is nothing to start and
  // no error.
  EXPECT_EQ(ok("files_open_in_app", {{"paths", Json::array()}}), nullptr);
}

}  // namespace
}  // namespace tvl::features::fileops
