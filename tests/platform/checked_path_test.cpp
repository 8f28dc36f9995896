/*
 * Paths here are judged by where they really lead as well as by how they are spelled. Grants for
 * picked folders and files feed a policy, which answers a path and a use with either a normalised
 * path or a refusal text. The fixture plants one tree of files, links and a FIFO, built anew for
 * each test that uses it. The later tests take the step after the check: they open or read without
 * waiting on a FIFO or following a link unasked, and create private files with owner-only modes.
 * Real links, FIFOs and modes are used, so a POSIX file system and /proc are needed.
 */
#include "platform/checked_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "platform/private_paths.h"
#include "platform/read_file.h"
#include "support/harness.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line of a test already sees the bytes. An existing file is replaced, and binary mode keeps the
// text as given.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission and set-id bits. A failed lstat gives 0, which no test here
// expects, so a missing entry shows up as a mismatch.
mode_t entry_mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PathGrants, PicksAndDroppedFolders) {
  PathGrants s;
  EXPECT_FALSE(s.allows("/home/u/roster.csv"));
  s.allow_file("/home/u/roster.csv");
  // The trailing slash must not matter: the folder itself, asked for without it, is admitted
  // below.
  s.allow_tree("/media/card/");
  EXPECT_TRUE(s.allows("/home/u/roster.csv"));
  EXPECT_FALSE(s.allows("/home/u/other.csv"));
  EXPECT_TRUE(s.allows("/media/card/DCIM/1.jpg"));
  EXPECT_TRUE(s.allows("/media/card"));
  // A grant matches whole path components. A plain prefix test on "/media/card" would let
  // "/media/cardx" in.
  EXPECT_FALSE(s.allows("/media/cardx/1.jpg"));
  // Judged after the dots are worked out: the two ".." climb from /media/card to /media and then
  // to the root, which leaves /etc/passwd.
  EXPECT_FALSE(s.allows("/media/card/../../etc/passwd"));
  EXPECT_FALSE(s.allows("relative/path"));
}

TEST(PathGrants, BoundedEarliestGivesWayAndEveryAdmittingFolderIsFound) {
  PathGrants s;
  s.allow_read_tree("/srv/a");
  s.allow_tree("/srv/a/b/");
  s.allow_read_tree("/");
  // The nearest folder comes first although /srv/a was granted before it, and the slash given with
  // "/srv/a/b/" is gone. A folder granted for writing counts for reading too, but not the other
  // way round, as the next line shows.
  EXPECT_EQ(s.roots_of("/srv/a/b/c.jpg", PathGrants::For::Read), (std::vector<std::string>{"/srv/a/b", "/srv/a", "/"}));
  EXPECT_EQ(s.roots_of("/srv/a/b/c.jpg", PathGrants::For::Write), (std::vector<std::string>{"/srv/a/b"}));
  EXPECT_TRUE(s.roots_of("/srv/ab/c.jpg", PathGrants::For::Write).empty());
  // Past the cap the earliest read grant gives way, the others stay.
  for (std::size_t i = 0; i < PathGrants::kCap; ++i) s.allow_read_tree("/x/" + std::to_string(i));
  // The kCap new read grants push out both "/srv/a" and "/"; were the root still held, it would
  // match here. The grant for /x/0 survives, so exactly kCap read grants are kept, and the write
  // grant on /srv/a/b neither uses up one of those places nor gives way.
  EXPECT_EQ(s.roots_of("/srv/a/1.jpg", PathGrants::For::Read), (std::vector<std::string>{}));
  EXPECT_TRUE(s.allows_read("/x/0/1.jpg"));
  EXPECT_TRUE(s.allows("/srv/a/b/c.jpg"));
}

// One environment for the rule table: a private HOME with the program's
// folders in it, a folder outside the home that the user picked, one that
// nobody picked, and planted files that lead into the private folders.
class PathPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = *paths::roaming_data_dir();
    fs::create_directories(data_);
    fs::create_directories(*paths::config_dir());
    write(data_ / "secrets.dat", "secret");
    write(*paths::config_dir() / "vault.key", "key");
    write(home_.home() / "photo.jpg", "jpeg");
    // The grant covers a subfolder of the temporary folder and not the folder itself, so
    // "picked/../unpicked.jpg" and the link "elsewhere" land just beyond it.
    picked_ = outside_.path() / "picked";
    fs::create_directories(picked_);
    write(picked_ / "a.jpg", "jpeg");
    ASSERT_EQ(::mkfifo((picked_ / "fifo.jpg").c_str(), 0600), 0);
    // A second name for the same file: nothing in the path points to the data folder, and there is
    // no link to resolve, so comparing paths cannot reveal it. Hard links cannot cross file
    // systems, so the home and the outside folder must be on the same one or the setup stops here.
    ASSERT_EQ(::link((data_ / "secrets.dat").c_str(), (picked_ / "linked.jpg").c_str()), 0);
    fs::create_directory_symlink(data_, picked_ / "data-link");
    // Leads to the parent of the picked folder: "elsewhere/out.csv" has a name inside the grant
    // but stands for a file outside it.
    fs::create_directory_symlink(outside_.path(), picked_ / "elsewhere");
    fs::create_directory_symlink("/proc/self", picked_ / "self");
    fs::create_symlink("/proc/self/environ", picked_ / "environ.txt");
    fs::create_directory_symlink("/sys", home_.home() / "sys");
    write(outside_.path() / "unpicked.jpg", "jpeg");
    // Granted once the folder exists, because a grant is resolved when it is given. The file
    // chosen.csv is never created: a save dialog may name a file that is still to be written, and
    // the grant must hold for it.
    policy_.grants().allow_tree(picked_.string());
    policy_.grants().allow_file((outside_.path() / "chosen.csv").string());
  }

  // Members are built in the order they are declared, so the private home comes before policy_,
  // whose scope is computed last, and is taken down after it.
  test::ScopedHome home_;
  test::TempDir outside_;
  fs::path data_;
  fs::path picked_;
  PathPolicy policy_{default_asset_scope()};
};

TEST_F(PathPolicyTest, OneRuleSetForEveryUse) {
  struct Case {
    const char* label;
    // A std::string and not a C string, because the first row carries a NUL inside the path, which
    // a C string would end at.
    std::string path;
    PathUse use;
    std::string refusal;  // empty: admitted
  };
  const std::string picked = picked_.string(), outside = outside_.path().string(), home = home_.home().string();
  const std::string data = data_.string();
  // The refusal texts tell which rule answered, not merely that one did. "/proc/self/environ" is
  // refused as a system folder, while the same file by way of "self" is refused for the link.
  // UnscopedOpen admits "/srv", which nobody picked, yet still refuses a link into /proc.
  const Case cases[] = {
      {"a NUL is refused, not cut", picked + "/a.jpg" + std::string(1, '\0') + "x", PathUse::Read, "NUL"},
      {"a relative path", "a.jpg", PathUse::Read, "not an absolute path"},
      {"an empty path", "", PathUse::Folder, "not an absolute path"},
      {"a photo in the home folder", home + "/photo.jpg", PathUse::Read, ""},
      {"a photo in a picked folder", picked + "/a.jpg", PathUse::Read, ""},
      {"a photo nobody picked", outside + "/unpicked.jpg", PathUse::Read, "outside the folders"},
      {"a way out of a picked folder", picked + "/../unpicked.jpg", PathUse::Read, "outside the folders"},
      {"a FIFO to read", picked + "/fifo.jpg", PathUse::Read, "not a regular file"},
      {"a FIFO to write", picked + "/fifo.jpg", PathUse::Write, "not a regular file"},
      {"the secrets by name", data + "/secrets.dat", PathUse::Read, "program's own files"},
      {"the data folder as a folder", data, PathUse::Folder, "program's own files"},
      {"the vault key", fs::path(*paths::config_dir() / "vault.key").string(), PathUse::Read, "program's own files"},
      {"the secrets through a hard link", picked + "/linked.jpg", PathUse::Read, "program's own files"},
      {"the data folder through a link", picked + "/data-link/secrets.dat", PathUse::Write, "program's own files"},
      {"a new file in the data folder", data + "/new.csv", PathUse::Write, "program's own files"},
      {"the process environment", "/proc/self/environ", PathUse::Read, "system folder"},
      {"the environment through a folder link", picked + "/self/environ", PathUse::Read,
       "leads through a link into a system folder"},
      {"the environment through a file link", picked + "/environ.txt", PathUse::Item,
       "leads through a link into a system folder"},
      {"/sys through a link in the home folder", home + "/sys/kernel", PathUse::Folder,
       "leads through a link into a system folder"},
      {"a write through a link into /proc", picked + "/self/new.csv", PathUse::Write,
       "leads through a link into a system folder"},
      {"a folder to open through a link into /proc", picked + "/self", PathUse::UnscopedOpen,
       "leads through a link into a system folder"},
      {"an export where the save dialog answered", outside + "/chosen.csv", PathUse::Write, ""},
      {"an export beside that answer", outside + "/other.csv", PathUse::Write, "not chosen in a save dialog"},
      {"an export into the home folder unasked", home + "/out.csv", PathUse::Write, "not chosen in a save dialog"},
      {"an export into a picked folder", picked + "/out.csv", PathUse::Write, ""},
      {"an export through a link out of a picked folder", picked + "/elsewhere/out.csv", PathUse::Write,
       "leads out of the chosen folder through a link"},
      {"a read through a link out of a picked folder", picked + "/elsewhere/unpicked.jpg", PathUse::Read,
       "leads out of its folder through a link"},
      {"a folder to list anywhere when opening it grants it", "/srv", PathUse::UnscopedOpen, ""},
      {"a folder nobody picked", outside, PathUse::Folder, "outside the folders"},
      {"an item nobody picked", outside + "/unpicked.jpg", PathUse::Item, "outside the folders"},
      {"an item in a picked folder", picked + "/a.jpg", PathUse::Item, ""},
  };
  for (const auto& c : cases) {
    auto checked = policy_.check(c.path, c.use);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << c.label << ": " << (checked.ok() ? "" : checked.error().message());
    } else {
      // Fatal, since the next line reads the error, which exists only for a refusal. A path
      // wrongly admitted therefore ends the test without trying the remaining rows.
      ASSERT_FALSE(checked.ok()) << c.label;
      EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos)
          << c.label << ": " << checked.error().message();
    }
  }
}

// Links below the scope's folders: one from the home folder to a drive of
// the scope (a library on a mounted disk) is followed; one into the home
// folder, from the home folder or from a drive, is not.
TEST(PathLinks, IntoTheHomeFolderNeverFromTheScope) {
  test::ScopedHome home;
  test::TempDir drive;
  // No grants are added to this policy, so the two scope patterns alone decide every row below.
  PathPolicy policy({"$HOME/**/*", drive.path().string() + "/**"});
  fs::create_directories(home.home() / ".ssh");
  write(home.home() / ".ssh" / "id_ed25519", "key");
  fs::create_directories(drive.path() / "Library");
  write(drive.path() / "Library" / "a.jpg", "jpeg");
  fs::create_directory_symlink(drive.path() / "Library", home.home() / "Pictures");
  fs::create_symlink(home.home() / ".ssh" / "id_ed25519", home.home() / "key.jpg");
  fs::create_symlink(home.home() / ".ssh" / "id_ed25519", drive.path() / "Library" / "key.jpg");
  // The last row crosses two links: Pictures leads to the drive's Library, which is allowed, and
  // key.jpg there leads back into .ssh in the home folder, which is not. Following the first link
  // must not excuse the second.
  struct Case {
    fs::path path;
    bool readable;
  } cases[] = {
      {home.home() / "Pictures" / "a.jpg", true},
      {drive.path() / "Library" / "a.jpg", true},
      {home.home() / "key.jpg", false},
      {drive.path() / "Library" / "key.jpg", false},
      {home.home() / "Pictures" / "key.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.readable(c.path.string()), c.readable) << c.path;
}

// A grant is kept as what it led to when it was given: a link re-pointed
// afterwards admits nothing new, and one into a system folder is no grant.
TEST_F(PathPolicyTest, AGrantIsWhatItsLinkLedTo) {
  const fs::path pics = outside_.path() / "pics", never = outside_.path() / "never", link = outside_.path() / "sw";
  fs::create_directories(pics);
  fs::create_directories(never);
  write(pics / "a.jpg", "jpeg");
  write(never / "secret.jpg", "secret");
  fs::create_directory_symlink(pics, link);
  ASSERT_TRUE(policy_.grants().allow_read_tree(link.string()));
  // The link is resolved to pics, the folder that was recorded, so both names work while the link
  // still points there.
  EXPECT_TRUE(policy_.readable((link / "a.jpg").string()));
  EXPECT_TRUE(policy_.readable((pics / "a.jpg").string())) << "the folder granted, by its own name";
  fs::remove(link);
  fs::create_directory_symlink(never, link);
  // The link now leads to a folder that was never granted. The same question is put to the policy,
  // the grants and the full check, since a caller may rely on any one of them.
  EXPECT_FALSE(policy_.readable((link / "secret.jpg").string()));
  EXPECT_FALSE(policy_.grants().allows_read((link / "secret.jpg").string()));
  EXPECT_FALSE(policy_.check((link / "secret.jpg").string(), PathUse::Read).ok());
  fs::remove(link);
  fs::create_directory_symlink("/proc/self", link);
  EXPECT_FALSE(policy_.readable((link / "environ").string()));
  // The result tells the caller whether the grant was taken; here, and for the two planted links
  // below, nothing is recorded.
  EXPECT_FALSE(policy_.grants().allow_read_tree(link.string())) << "a link into /proc was granted";
  EXPECT_FALSE(policy_.grants().allow_tree((picked_ / "self").string()));
  EXPECT_FALSE(policy_.grants().allow_file((picked_ / "environ.txt").string()));
  EXPECT_FALSE(policy_.readable("/proc/self/environ"));
}

// A link on the way re-pointed between the check and the open: the file
// opened is not the one checked, and it is not read.
TEST_F(PathPolicyTest, AReadOpensOnlyTheFileThatWasChecked) {
  // Both a.jpg files lie inside the picked folder, so the policy would admit either one. Only the
  // comparison with the resolved path from the check can tell that the file has changed.
  const fs::path other = picked_ / "other", link = picked_ / "now";
  fs::create_directories(other);
  write(other / "a.jpg", "other bytes");
  fs::create_directory_symlink(picked_, link);
  auto checked = policy_.check_resolved((link / "a.jpg").string(), PathUse::Read);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_EQ(checked->path, (link / "a.jpg").string()) << "the names as given are kept";
  // Compared with the canonical folder, because the temporary folder may itself be reached through
  // a link and the resolved path contains none.
  EXPECT_EQ(checked->real, (fs::canonical(picked_) / "a.jpg").string());
  auto same = read_whole_checked_file(checked->path, checked->real, 1024);
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(*same, "jpeg");
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  auto moved = read_whole_checked_file(checked->path, checked->real, 1024);
  // The message reads the value only when the assertion fails, which is when there is one.
  ASSERT_FALSE(moved.ok()) << "read " << *moved;
  EXPECT_EQ(moved.error().stage, ReadFileError::Stage::Changed);
  EXPECT_EQ(moved.error().text(), kChangedSinceChecked);
}

TEST_F(PathPolicyTest, TheCheckedPathIsNormalised) {
  // There is no folder "sub" on disk, so "sub/.." has to be cancelled in the text of the path;
  // "/./" is dropped in the same way.
  auto checked = policy_.check(picked_.string() + "/./sub/../a.jpg", PathUse::Read);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_EQ(*checked, (picked_ / "a.jpg").string());
}

// A folder of a.jpg, a FIFO fifo.jpg and link.jpg, a link to a.jpg.
void plant_file_fifo_and_link(const fs::path& dir) {
  write(dir / "a.jpg", "jpeg and the rest");
  // A fatal assertion in a helper returns from the helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
}

TEST(OpenRegularFile, RefusesWhatWouldHoldOrLeadElsewhere) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(plant_file_fifo_and_link(dir.path()));
  struct Case {
    const char* name;
    const char* refusal;  // null: opened
  } cases[] = {
      {"a.jpg", nullptr},
      {"fifo.jpg", kNotRegularFile},
      {"link.jpg", kSymbolicLink},
      {"missing.jpg", "No such file"},
  };
  for (const auto& c : cases) {
    // A FIFO with no writer would block a plain open forever.
    auto opened = open_regular_file(dir.path() / c.name);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(opened.ok()) << c.name;
      // The descriptor must come back in blocking mode, however the open avoided waiting. If fcntl
      // fails it returns -1, which has every bit set, so that fails the check too.
      EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0) << "reads of " << c.name << " block again";
    } else {
      ASSERT_FALSE(opened.ok()) << c.name;
      EXPECT_NE(opened.error().message().find(c.refusal), std::string::npos) << opened.error().message();
    }
  }
  auto read = read_whole_file(dir.path() / "fifo.jpg");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), kNotRegularFile);
}

// A head is the file's first bytes, or all of a shorter file; a link is
// followed only when the caller asks (a system file, a descriptor's name),
// and a FIFO is refused either way without waiting for a writer.
TEST(ReadFile, AHeadIsTheStartAndALinkIsFollowedOnlyWhenAsked) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(plant_file_fifo_and_link(dir.path()));
  struct Case {
    const char* name;
    // Of the 17 bytes in a.jpg, a head of 4 gives "jpeg", 100 gives all 17, and 0 gives an empty
    // text that still counts as a successful read.
    std::size_t head;
    FinalLink links;
    const char* expected;  // the bytes read, or the refusal's text
    // Kept apart from the expected text, because an empty text is a valid result when the head is
    // 0.
    bool read;
  } cases[] = {
      {"a.jpg", 4, FinalLink::Refused, "jpeg", true},
      {"a.jpg", 100, FinalLink::Refused, "jpeg and the rest", true},
      {"a.jpg", 0, FinalLink::Refused, "", true},
      {"link.jpg", 4, FinalLink::Refused, kSymbolicLink, false},
      {"link.jpg", 4, FinalLink::Followed, "jpeg", true},
      {"fifo.jpg", 4, FinalLink::Followed, kNotRegularFile, false},
      {"missing.jpg", 4, FinalLink::Followed, "No such file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.head));
    auto head = read_file_head(dir.path() / c.name, c.head, c.links);
    ASSERT_EQ(head.ok(), c.read);
    if (c.read) {
      EXPECT_EQ(*head, c.expected);
    } else {
      EXPECT_NE(head.error().text().find(c.expected), std::string::npos) << head.error().text();
    }
  }
  auto whole = read_whole_file(dir.path() / "link.jpg", 1024, FinalLink::Followed);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, "jpeg and the rest");
  // The same link without the last argument: refusing links is the default, and following one has
  // to be asked for.
  EXPECT_FALSE(read_whole_file(dir.path() / "link.jpg", 1024).ok());
}

TEST(PrivateFiles, AreCreatedForTheOwnerOnlyWhateverTheUmask) {
  test::TempDir dir;
  // With a umask of 0 nothing is masked out, so the modes seen below are those the code itself
  // asks for. The umask belongs to the whole process, so it is put back before the first
  // assertion; an early return would otherwise leave it at 0 for later tests.
  const mode_t old = ::umask(0);
  write(dir.path() / "activity.log", "old");
  ::chmod((dir.path() / "activity.log").c_str(), 0644);
  // This file already exists with mode 0644, so opening it must also tighten it to 0600. The next
  // call passes no O_CREAT, yet new.log has to come into being.
  auto reopened = open_private_file(dir.path() / "activity.log", O_WRONLY | O_APPEND);
  auto created = open_private_file(dir.path() / "new.log", O_WRONLY | O_APPEND);
  const bool made_dir = paths::ensure_private_dir(dir.path() / "logs" / "deeper");
  ::umask(old);
  ASSERT_TRUE(reopened.ok());
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(made_dir);
  EXPECT_EQ(entry_mode_of(dir.path() / "activity.log"), 0600u);
  EXPECT_EQ(entry_mode_of(dir.path() / "new.log"), 0600u);
  EXPECT_EQ(entry_mode_of(dir.path() / "logs" / "deeper"), 0700u);
  // The target is a private file that opens by its own name, so the refusal can only be due to the
  // link.
  fs::create_symlink(dir.path() / "new.log", dir.path() / "link.log");
  EXPECT_FALSE(open_private_file(dir.path() / "link.log", O_WRONLY).ok()) << "a planted link is never followed";
}

}  // namespace
}  // namespace tvl::platform
