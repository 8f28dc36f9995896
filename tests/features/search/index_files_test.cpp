#include "features/search/index_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "exif/exiftool.h"
#include "features/search/index_folder.h"
#include "index_fixture.h"

namespace tvl::features::search::test {
namespace {

using exif::write::FileTags;

class IndexFiles : public IndexTest {
 protected:
  TagReader reader() { return exiftool_reader(exif::test::kExifTool); }
  // A file of a few bytes: enough for stat, nothing for ExifTool.
  std::string plain(const std::string& rel) {
    const auto p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
};

TEST_F(IndexFiles, StoresTheTagsAsReadWithFullLowerCaseCopies) {
  const std::string path =
      jpeg("a.jpg", {"-XMP-iptcExt:PersonInImage=Ann Lee", "-XMP-iptcExt:PersonInImage+=ΟΔΥΣΣΕΥΣ",
                     "-XMP-dc:Subject=Final", "-XMP-dc:Title=Élise Cup", "-XMP-xmpMM:PreservedFileName=  IMG_0001.JPG ",
                     "-EXIF:DateTimeOriginal=2024:05:06 07:08:09"});
  EXPECT_EQ(index_paths(*pool_, exif::test::kExifTool, {path}), 1u);
  EXPECT_EQ(column(path, "persons"), "Ann Lee, ΟΔΥΣΣΕΥΣ");
  EXPECT_EQ(column(path, "persons_lc"), "ann lee, οδυσσευς");  // the last sigma is the final form
  EXPECT_EQ(column(path, "keywords_lc"), "final");
  EXPECT_EQ(column(path, "title_lc"), "élise cup");
  EXPECT_EQ(column(path, "headline"), std::nullopt);
  EXPECT_EQ(column(path, "headline_lc"), std::nullopt);
  EXPECT_EQ(column(path, "preserved_name_lc"), "img_0001.jpg");
  EXPECT_EQ(column(path, "capture_at"), "1714979289");  // wall-clock time counted as UTC
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(column(path, "file_size"), std::to_string(st.st_size));
  EXPECT_EQ(column(path, "mtime"), std::to_string(st.st_mtim.tv_sec));
}

TEST_F(IndexFiles, APhotoWithoutTagsStoresNullsAndAnEmptyFormerName) {
  const std::string path = jpeg("bare.jpg");
  EXPECT_EQ(index_paths(*pool_, exif::test::kExifTool, {path}), 1u);
  for (const char* c : {"persons", "keywords", "title", "headline", "description", "persons_lc", "keywords_lc",
                        "title_lc", "headline_lc", "description_lc", "capture_at"})
    EXPECT_EQ(column(path, c), std::nullopt) << c;
  EXPECT_EQ(column(path, "preserved_name_lc"), "");
}

TEST_F(IndexFiles, ARawFileIsReadThroughItsSidecar) {
  const std::string raw = plain("shot.cr2");
  exiftool_write((root() / "shot.xmp").string(), {"-XMP-dc:Title=From the sidecar"});
  EXPECT_EQ(index_paths(*pool_, exif::test::kExifTool, {raw}), 1u);
  EXPECT_EQ(column(raw, "title"), "From the sidecar");
  EXPECT_EQ(column(raw, "file_size"), "1");  // the RAW file's own stats
}

TEST_F(IndexFiles, ReadsChunksOf200AndLeavesAFailedChunkOut) {
  // Copies of one tagged JPEG, read by the real ExifTool; the middle chunk
  // fails as an ExifTool run that exits with an error would.
  const std::string seed = jpeg("seed.jpg", {"-XMP-dc:Title=Copied"});
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) {
    const auto p = root() / "many" / ("f" + std::to_string(i) + ".jpg");
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::copy_file(seed, p);
    paths.push_back(p.string());
  }
  const TagReader real = reader();
  std::mutex m;
  std::vector<std::size_t> sizes;
  const TagReader read = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    {
      std::lock_guard lock(m);
      sizes.push_back(chunk.size());
    }
    if (chunk.front() == paths[200]) return Error("exiftool exited with 1");
    return real(chunk);
  };
  EXPECT_EQ(index_paths(*pool_, read, paths), 250u);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 200, 200}));
  EXPECT_EQ(column(paths[0], "title"), "Copied");
  EXPECT_EQ(column(paths[199], "title"), "Copied");
  EXPECT_FALSE(has_row(paths[200]));
  EXPECT_FALSE(has_row(paths[399]));
  EXPECT_EQ(column(paths[449], "title_lc"), "copied");
  EXPECT_EQ(index_paths(*pool_, read, {}), 0u);
}

TEST_F(IndexFiles, ManyPathsAreWrittenAWindowOfChunksAtATimeNotAllReadFirst) {
  // Seven chunks of one-byte files and a reader that answers a title for
  // each: by the time a chunk is read, every chunk before its window (of at
  // most four workers) is in the index, so the tags of all files are never
  // held at once.
  std::vector<std::string> paths;
  for (int i = 0; i < 1400; ++i) {
    const auto p = root() / "window" / ("f" + std::to_string(i) + ".jpg");
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p).put('x');
    paths.push_back(p.string());
  }
  std::mutex m;
  std::vector<std::pair<std::size_t, std::int64_t>> seen;  // first path's index, rows already indexed
  const TagReader read = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    const auto rows = pool_->read([](db::Connection& c) { return c.query_row("SELECT count(*) FROM photo_index"); });
    const auto first = static_cast<std::size_t>(std::find(paths.begin(), paths.end(), chunk.front()) - paths.begin());
    {
      std::lock_guard lock(m);
      seen.emplace_back(first, rows.ok() && rows->has_value() ? (*rows)->int_at(0).value_or(-1) : -1);
    }
    std::vector<FileTags> out;
    for (const auto& path : chunk) out.push_back({path, {{"XMP-dc:Title", "Windowed"}}});
    return out;
  };
  EXPECT_EQ(index_paths(*pool_, read, paths), 1400u);
  ASSERT_EQ(seen.size(), 7u);
  for (const auto& [first, rows] : seen) {
    const auto chunk = static_cast<std::int64_t>(first / 200);
    // A window starts at most three chunks before the chunk.
    EXPECT_GE(rows, std::max<std::int64_t>(chunk - 3, 0) * 200) << "chunk " << chunk << " read too early";
  }
}

TEST_F(IndexFiles, AVanishedPathIsSkippedByTheListAndRefusedByTheSingleRead) {
  const std::string kept = jpeg("kept.jpg");
  const std::string gone = (root() / "gone.jpg").string();
  EXPECT_EQ(index_paths(*pool_, exif::test::kExifTool, {kept, gone}), 1u);
  EXPECT_FALSE(has_row(gone));
  auto one = reindex_file(*pool_, reader(), gone);
  ASSERT_FALSE(one.ok());
  EXPECT_TRUE(one.error().message().starts_with("stat " + gone + ": ")) << one.error().message();
}

TEST_F(IndexFiles, ASecondWriteReplacesTheRow) {
  const std::string path = jpeg("twice.jpg", {"-XMP-dc:Title=First"});
  ASSERT_TRUE(reindex_file(*pool_, reader(), path).ok());
  exec("UPDATE photo_index SET indexed_at = '2000-01-01 00:00:00'");
  exiftool_write(path, {"-XMP-dc:Title=Second"});
  auto again = reindex_file(*pool_, reader(), path);
  ASSERT_TRUE(again.ok()) << again.error().full();
  EXPECT_EQ(again->text.raw[2], "Second");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 1);
  EXPECT_EQ(column(path, "title"), "Second");
  EXPECT_NE(column(path, "indexed_at"), "2000-01-01 00:00:00");
}

TEST_F(IndexFiles, AFileFromBefore1970StoresMtimeZero) {
  const std::string path = plain("old.jpg");
  const struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(index_paths(*pool_, exif::test::kExifTool, {path}), 1u);
  EXPECT_EQ(column(path, "mtime"), "0");
}

class FolderIndexing : public IndexFiles {};

TEST_F(FolderIndexing, AnUnchangedRerunReadsNothingAndRefreshesTheRoot) {
  jpeg("a.jpg", {"-XMP-dc:Title=A"});
  jpeg("day2/b.jpg");
  auto first = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().full();
  EXPECT_EQ(first->scanned, 2u);
  EXPECT_EQ(first->indexed, 2u);
  exec("UPDATE photo_index_roots SET last_indexed_at = '2000-01-01 00:00:00', photo_count = 9");

  const TagReader must_not_read = [](const std::vector<std::string>&) -> Result<std::vector<FileTags>> {
    ADD_FAILURE() << "an unchanged file was read again";
    return std::vector<FileTags>{};
  };
  auto second =
      index_folder(*pool_, must_not_read, root().string() + "/", processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->indexed, 0u);
  EXPECT_EQ(second->skipped_unchanged, 2u);
  EXPECT_EQ(to_json(*second)["root"], root().string() + "/");
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {root().string() + "/"}), 2);
}

TEST_F(FolderIndexing, ARowWithMtimeZeroIsReadAgain) {
  const std::string path = jpeg("a.jpg", {"-XMP-dc:Title=Fresh"});
  stored_row(path, 0);
  auto run = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->indexed, 1u);
  EXPECT_EQ(column(path, "title"), "Fresh");
}

TEST_F(FolderIndexing, AChunkWhoseWriteFailsLeavesNoneOfItsRows) {
  std::vector<std::string> paths;
  for (int i = 0; i < 450; ++i) paths.push_back(plain("f" + std::to_string(1000 + i) + ".jpg"));
  // One row of the second chunk cannot be written.
  exec("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON photo_index WHEN NEW.file_path = '" + paths[300] +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const TagReader read = [](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    std::vector<FileTags> out;
    for (const auto& p : chunk) out.push_back({p, {}});
    return out;
  };
  auto run = index_folder(*pool_, read, root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->scanned, 450u);
  EXPECT_EQ(run->indexed, 250u);
  EXPECT_EQ(run->failed, 200u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 250);
}

// Times are whole seconds: an edit in the second the file was indexed (or by
// a tool that keeps the time) leaves the time as it was, and the size tells.
TEST_F(FolderIndexing, ACaptionEditedInTheSecondItWasIndexedIsTakenUp) {
  const std::string path = jpeg("a.jpg", {"-XMP-dc:Title=Before"});
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto first = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(column(path, "title"), "Before");
  exiftool_write(path, {"-XMP-dc:Title=After the game", "-XMP-dc:Description=Caption written meanwhile"});
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto second = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->indexed, 1u);
  EXPECT_EQ(second->skipped_unchanged, 0u);
  EXPECT_EQ(column(path, "title"), "After the game");
  EXPECT_EQ(column(path, "description"), "Caption written meanwhile");
}

// Edits that keep the size and the whole-second time: one right after the
// run (in its second), one whose time is put back to the nanosecond, one
// whose time `touch -d` puts back to the second. Each is read on the next
// run; the untouched file beside them is not, then or on the run after.
TEST_F(FolderIndexing, ASameSizeEditInTheSameSecondOrWithItsTimeRestoredIsReadAgain) {
  const std::string kept = plain("kept.jpg");
  const std::string quick = plain("quick.jpg");
  const std::string exact = plain("exact.jpg");
  const std::string touched = plain("touched.jpg");
  std::mutex m;
  std::vector<std::string> seen;
  const TagReader read = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    std::lock_guard lock(m);
    std::vector<FileTags> out;
    for (const auto& p : chunk) {
      seen.push_back(p);
      out.push_back({p, {}});
    }
    return out;
  };
  const auto run = [&] {
    seen.clear();
    auto r = index_folder(*pool_, read, root().string(), processing::scan::Recursive::Yes, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error().full();
    std::sort(seen.begin(), seen.end());
    return r.ok() ? r->indexed : 0;
  };
  ASSERT_EQ(run(), 4u);
  struct stat exact_before {
  }, touched_before{};
  ASSERT_EQ(::stat(exact.c_str(), &exact_before), 0);
  ASSERT_EQ(::stat(touched.c_str(), &touched_before), 0);
  // Past the clock tick the times were stamped in, as a later program's write is.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& p : {quick, exact, touched}) std::ofstream(p) << "y";
  const struct timespec times[2] = {exact_before.st_atim, exact_before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, exact.c_str(), times, 0), 0);
  const std::string touch = "touch -d @" + std::to_string(touched_before.st_mtim.tv_sec) + " '" + touched + "'";
  ASSERT_EQ(std::system(touch.c_str()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(touched.c_str(), &after), 0);
  ASSERT_EQ(after.st_mtim.tv_sec, touched_before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_size, touched_before.st_size);

  EXPECT_EQ(run(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{exact, quick, touched}));
  EXPECT_EQ(run(), 0u);
  EXPECT_TRUE(seen.empty());
}

// A file another program rewrites (same size, its time put back) while the
// list is read is stamped as it was before the read, so the next folder run
// reads it again rather than keep the tags of the old text.
TEST_F(FolderIndexing, AFileEditedWhileItsTagsWereReadIsReadAgain) {
  const std::string path = plain("a.jpg");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const TagReader editing = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    std::vector<FileTags> out;
    for (const auto& p : chunk) out.push_back({p, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(path) << "y";
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return out;
  };
  ASSERT_EQ(index_paths(*pool_, editing, {path}), 1u);
  std::vector<std::string> seen;
  const TagReader read = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    seen.insert(seen.end(), chunk.begin(), chunk.end());
    std::vector<FileTags> out;
    for (const auto& p : chunk) out.push_back({p, {}});
    return out;
  };
  auto run = index_folder(*pool_, read, root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->indexed, 1u);
  EXPECT_EQ(seen, std::vector<std::string>{path});
}

// A row indexed before the change stamp was kept has none: it is read once
// more, and then stands.
TEST_F(FolderIndexing, ARowWithoutAChangeStampIsReadOnceMore) {
  const std::string path = plain("a.jpg");
  ASSERT_EQ(index_paths(*pool_, reader(), {path}), 1u);
  EXPECT_NE(column(path, "ctime_ns"), "0");
  exec("UPDATE photo_index SET mtime_ns = 0, ctime_ns = 0");
  auto again = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->indexed, 1u);
  auto then = index_folder(*pool_, reader(), root().string(), processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(then.ok());
  EXPECT_EQ(then->indexed, 0u);
  EXPECT_EQ(then->skipped_unchanged, 1u);
}

// A chunk's rows go in one transaction; a row that cannot be written, or a
// file gone before its stat, costs only itself.
TEST_F(IndexFiles, ARowThatCannotBeWrittenAndAVanishedFileCostOnlyThemselves) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(plain("g" + std::to_string(i) + ".jpg"));
  exec("CREATE TEMP TRIGGER refuse_one BEFORE INSERT ON photo_index WHEN NEW.file_path = '" + paths[2] +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const TagReader read = [&](const std::vector<std::string>& chunk) -> Result<std::vector<FileTags>> {
    std::filesystem::remove(paths[4]);
    std::vector<FileTags> out;
    for (const auto& p : chunk) out.push_back({p, {}});
    return out;
  };
  EXPECT_EQ(index_paths(*pool_, read, paths), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index"), 4);
  EXPECT_FALSE(has_row(paths[2]));
  EXPECT_FALSE(has_row(paths[4]));
}

TEST_F(FolderIndexing, CountsOnlyRowsUnderTheRootByteForByte) {
  const std::filesystem::path base = dir_.path() / "x";
  const std::string r = (base / "a_b").string();
  std::filesystem::create_directories(r);
  stored_row(r + "/in.jpg");
  stored_row(r + "/deep/in.jpg");
  stored_row((base / "aXb/out.jpg").string());  // "_" is not a wildcard
  stored_row((base / "A_B/out.jpg").string());  // nor is the case folded
  stored_row((base / "a_b2/out.jpg").string());
  auto run = index_folder(*pool_, reader(), r, processing::scan::Recursive::Yes, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error().full();
  EXPECT_EQ(run->scanned, 0u);
  EXPECT_EQ(count("SELECT photo_count FROM photo_index_roots WHERE root_path = ?1", {r}), 2);
}

TEST_F(FolderIndexing, RefusesATooBroadFolderBeforeReadingAnything) {
  for (const std::string& broad : std::vector<std::string>{"/", "/home", dir_.path().string()}) {
    auto run = index_folder(*pool_, reader(), broad, processing::scan::Recursive::Yes, dir_.path().string());
    ASSERT_FALSE(run.ok()) << broad;
    EXPECT_EQ(run.error().message(), kTooBroadText);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_index_roots"), 0);
}

}  // namespace
}  // namespace tvl::features::search::test
