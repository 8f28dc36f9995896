/*
 * Exercises writing files through a temporary sibling that is renamed onto its target, on a real
 * temporary directory. The temporary's name carries the writer's pid, and the tests follow that
 * name through its whole life: built by temp_sibling, read back by temp_sibling_writer, and used
 * by the sweep to decide whether a leftover may be deleted. The later tests cover the AtomicFile
 * type, which removes an uncommitted temporary when dropped, and the rename that refuses to
 * replace. Most tests end by listing the directory, so that a stray temporary is noticed.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/harness.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Sorted because directory_iterator gives no fixed order. Hidden names are included, which is how
// a forgotten temporary shows up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

// The pid of a process that has ended (and been reaped).
pid_t dead_pid() {
  pid_t pid = 0;
  // posix_spawnp takes an array of non-const char pointers, so the name needs a writable array and
  // not a literal.
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // Until it is reaped, an ended child still occupies its pid and would not count as gone.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return pid;
}

TEST(AtomicFile, TemporaryNames) {
  struct Case {
    const char* label;
    fs::path target;
    fs::path expect;
  };
  // The form is dot, file name, pid, counter, suffix, in the target's own folder, as a rename
  // cannot cross file systems. A name that is empty or not valid UTF-8 is replaced by "file".
  const Case cases[] = {
      {"plain name", "/photos/IMG_0001.jpg", "/photos/.IMG_0001.jpg.4120.7.tvl-tmp"},
      {"relative name", "IMG.JPG", ".IMG.JPG.4120.7.tvl-tmp"},
      {"name that is not UTF-8", fs::path("/photos/caf\xe9.jpg"), "/photos/.file.4120.7.tvl-tmp"},
      {"no name", "/photos/", "/photos/.file.4120.7.tvl-tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(temp_sibling(c.target, 4120, 7), c.expect);
    // Whatever name part was chosen, the pid must be readable again.
    EXPECT_EQ(temp_sibling_writer(c.expect.filename().string()), 4120);
  }
}

// Any name the folder takes can be written: the temporary's name part gives
// way for the largest pid and counter, at a character, and the writer of
// the shortened name is still told.
TEST(AtomicFile, NamesUpToTheLimitAreWrittenWhateverThePidAndCounter) {
  TempDir dir;
  for (const std::size_t bytes : test::kLongNameLengths) {
    for (const bool multibyte : {false, true}) {
      const std::string name = test::name_of_bytes(bytes, ".jpg", multibyte);
      SCOPED_TRACE(std::to_string(bytes) + (multibyte ? " bytes, multibyte" : " bytes"));
      ASSERT_EQ(name.size(), bytes);
      // The worst case for length: the dots, a 7-digit pid, a 20-digit counter and the 8-byte
      // suffix take 38 bytes, which leaves 217 of the 255 for the name part. With multibyte names
      // the cut must not fall inside a character, which the UTF-8 check below would reveal.
      const auto temp = temp_sibling(dir.path() / name, 4194304, UINT64_MAX).filename().string();
      EXPECT_LE(temp.size(), 255u);
      EXPECT_TRUE(text::is_valid_utf8(temp)) << temp;
      EXPECT_EQ(temp_sibling_writer(temp), 4194304);
      ASSERT_TRUE(write_file_atomic(dir.path() / name, std::string_view("whole")).ok());
      EXPECT_EQ(test::read_file(dir.path() / name), "whole");
      // Clears the way for the next name and lets the final check expect an empty folder.
      fs::remove(dir.path() / name);
    }
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFile, WriterOfATemporaryName) {
  struct Case {
    const char* name;
    std::optional<pid_t> pid;
  };
  // The fields are read from the right, so dots in the file name do no harm: .a.b.c.99.0.tvl-tmp
  // gives counter 0, pid 99 and name a.b.c. With the counter missing, "jpg" falls in the pid's
  // place and the name is refused. A pid of 0, an empty name part, a missing leading dot and a
  // different suffix are refused too, because a match makes a file a candidate for deletion.
  const Case cases[] = {
      {".IMG_1.jpg.812.3.tvl-tmp", 812},
      {".IMG_1.jpg.812.n3.tvl-tmp", 812},  // the metadata writer's counter
      {".a.b.c.99.0.tvl-tmp", 99},
      {".IMG_1.jpg.812.tvl-tmp", std::nullopt},
      {"IMG_1.jpg.812.3.tvl-tmp", std::nullopt},
      {".IMG_1.jpg.x12.3.tvl-tmp", std::nullopt},
      {".IMG_1.jpg.0.3.tvl-tmp", std::nullopt},
      {"..812.3.tvl-tmp", std::nullopt},
      {".IMG_1.jpg.812.3.tmp", std::nullopt},
      {".secrets.dat.tmp-0a1b2c", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_sibling_writer(c.name), c.pid) << c.name;
}

TEST(AtomicFile, ReplacesWholeWithTheModeAsked) {
  TempDir dir;
  const auto target = dir.path() / "a.json";
  ASSERT_TRUE(write_file_atomic(target, std::string_view("one"), {.create_mode = 0600}).ok());
  EXPECT_EQ(test::read_file(target), "one");
  EXPECT_EQ(mode_of(target), 0600u);
  // A mode other than 0600 is needed here, or keeping the old mode would look the same as creating
  // a new file.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(target, std::string_view("two"), {.keep_existing_mode = true}).ok());
  EXPECT_EQ(mode_of(target), 0640u);
  for (const auto durability : {Durability::Synced, Durability::Unsynced, Durability::Batched}) {
    ASSERT_TRUE(write_file_atomic(target, std::string_view("three"), {.durability = durability}).ok());
    EXPECT_EQ(test::read_file(target), "three");
  }
  // Empty content leaves an empty file in place, not a missing one.
  ASSERT_TRUE(write_file_atomic(target, std::string_view("")).ok());
  EXPECT_EQ(test::read_file(target), "");
  // The later writes did not ask to keep the mode, so 0640 has given way to the default of 0600.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});

  // A file cannot be renamed over a directory, so this write fails at its last step, after which
  // the temporary has to be cleaned up. The listing below confirms that neither failure left one
  // behind.
  fs::create_directories(dir.path() / "busy" / "inner");
  auto onto_dir = write_file_atomic(dir.path() / "busy", std::string_view("x"));
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().message(), "Is a directory (os error 21)");
  auto missing = write_file_atomic(dir.path() / "no" / "x", std::string_view("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.json", "busy"}));
}

TEST(AtomicFile, StaleSiblingsOfGoneWritersAreRemovedOthersKept) {
  TempDir dir;
  const pid_t gone = dead_pid();
  const std::string own = std::to_string(::getpid());
  const std::string stale_a = ".IMG_1.jpg." + std::to_string(gone) + ".4.tvl-tmp";
  const std::string stale_b = ".secrets.dat." + std::to_string(gone) + ".n0.tvl-tmp";
  // Kept because it bears this process's pid and is newer than the process, so it may belong to a
  // write still running.
  const std::string live = ".IMG_2.jpg." + own + ".999999.tvl-tmp";  // a write of this process under way
  // Older than this process: left by an earlier one that had the same pid.
  const std::string stale_own = ".journal." + own + ".0.tvl-tmp";
  // Has no leading dot, so it does not count as a temporary although the rest of the name fits.
  const std::string user_file = "IMG_3.jpg." + std::to_string(gone) + ".4.tvl-tmp";
  for (const auto& name : {stale_a, stale_b, live, stale_own, user_file, std::string("IMG_1.jpg")}) {
    std::ofstream(dir.path() / name) << "bytes";
  }
  // Access and modification time, both 1000 seconds after the epoch and so well before this
  // process started.
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / stale_own).c_str(), long_ago, 0), 0);
  // A directory with a fitting name must survive, as the sweep removes files only.
  fs::create_directories(dir.path() / (".folder." + std::to_string(gone) + ".1.tvl-tmp"));

  // The first write into this folder triggers the sweep; the three stale files go, while the live
  // one, the directory and the user's file stay.
  ASSERT_TRUE(write_file_atomic(dir.path() / "IMG_1.jpg", std::string_view("new")).ok());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".IMG_2.jpg." + own + ".999999.tvl-tmp",
                                      ".folder." + std::to_string(gone) + ".1.tvl-tmp", "IMG_1.jpg", user_file}));

  // A folder is swept once per process; the explicit sweep runs at any time.
  std::ofstream(dir.path() / stale_a) << "bytes";
  // The folder was already swept by the write above, so this write leaves the new stale file
  // alone.
  ASSERT_TRUE(write_file_atomic(dir.path() / "IMG_1.jpg", std::string_view("newer")).ok());
  EXPECT_TRUE(fs::exists(dir.path() / stale_a));
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / stale_a));
  EXPECT_TRUE(fs::exists(dir.path() / live));

  // A temporary file of this process stays while it is open, even when its
  // times are set back.
  auto temp = create_temp_sibling(dir.path() / "IMG_4.jpg", 0600);
  ASSERT_TRUE(temp.ok()) << temp.error().full();
  // With old times and its own pid the file now looks just like stale_own; the open descriptor is
  // what protects it.
  ASSERT_EQ(::futimens(temp->fd.get(), long_ago), 0);
  EXPECT_EQ(temp_sibling_writer(temp->path.filename().string()), ::getpid());
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 0u);
  // Closing the descriptor ends that protection, and the next sweep removes the file.
  temp->fd.reset();
  EXPECT_EQ(remove_stale_temp_files(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(temp->path));
}

// A file that cannot be opened reads as an empty string, so the expected contents below are never
// empty.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary-file type: private and hidden until committed, never
// replacing unless asked, and gone when dropped uncommitted.
TEST(AtomicFile, CommitsWithoutReplacingUnlessAskedAndRemovesWhatIsNotCommitted) {
  TempDir dir;
  const fs::path target = dir.path() / "IMG_7.jpg";
  {
    // The inner scope ends without a commit, so the destructor must remove the temporary.
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file.ok()) << file.error().full();
    ASSERT_TRUE(file->write(std::string_view("first")).ok());
    EXPECT_EQ(mode_of(file->path()), 0600u);
    EXPECT_EQ(file->path().parent_path(), dir.path());
    EXPECT_EQ(temp_sibling_writer(file->path().filename().string()), ::getpid());
  }
  EXPECT_TRUE(names_in(dir.path()).empty()) << "a temporary not committed stays behind";

  auto first = AtomicFile::create(target);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->write(std::string_view("first")).ok());
  ASSERT_TRUE(first->commit().ok());
  // After a commit the object no longer names a file, so dropping it cannot delete the committed
  // one.
  EXPECT_TRUE(first->path().empty());
  EXPECT_EQ(read_all(target), "first");

  struct Case {
    Replace replace;
    int expect;
    std::string content;
  };
  // The order matters: the refused commit must run while the target still holds "first", and the
  // replacing one then changes it to "second". commit_as returns 0 or an errno value.
  for (const Case& c : {Case{Replace::No, EEXIST, "first"}, Case{Replace::Yes, 0, "second"}}) {
    auto next = AtomicFile::create(target);
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next->write(std::string_view("second")).ok());
    // Taken before the commit, because a successful one clears the path.
    const fs::path temp = next->path();
    EXPECT_EQ(next->commit_as(target, c.replace), c.expect);
    EXPECT_EQ(read_all(target), c.content);
    // A refused commit keeps the temporary for another name, until dropped.
    EXPECT_EQ(fs::exists(temp), c.expect != 0);
    // Assigning a new AtomicFile drops the old one and with it any temporary a refused commit had
    // kept. The new one is never committed, so "other" never appears in the folder.
    next = AtomicFile::create(dir.path() / "other");
    EXPECT_FALSE(fs::exists(temp));
  }
  // Dropping the last one leaves the committed file alone.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"IMG_7.jpg"});
}

// The one no-replace rename, for files that are not temporaries (a user's
// file moved, a folder renamed).
TEST(AtomicFile, RenameFileNeverReplacesUnlessAsked) {
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  ASSERT_TRUE(write_file_atomic(a, std::string_view("A")).ok());
  ASSERT_TRUE(write_file_atomic(b, std::string_view("B")).ok());
  // The result is 0 or an errno value, and a refusal leaves both files as they were.
  EXPECT_EQ(rename_file(a, b, Replace::No), EEXIST);
  EXPECT_EQ(read_all(b), "B");
  EXPECT_EQ(rename_file(a, b, Replace::Yes), 0);
  EXPECT_EQ(read_all(b), "A");
  EXPECT_EQ(rename_file(b, dir.path() / "c", Replace::No), 0);
  EXPECT_EQ(rename_file(dir.path() / "missing", dir.path() / "d", Replace::No), ENOENT);
  // Of the two files, b was replaced by a and then renamed to c; the failed rename of a missing
  // source created nothing.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace tvl::platform
