// The local copy of a send: safe names, unique names against the folder and
// the send, the free-space and disk-full stops with later copies refused,
// and no temporary or final file left after a failed copy.
#include "features/delivery/local_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/unique_fd.h"
#include "features/delivery/send_paths.h"
#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024ull * 1024;

// Directory iteration has no defined order, hence the sort. The list includes temporary files, so
// an exact match also shows that none was left, and iteration throws on a missing folder, so an
// empty result means that the folder exists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only a view: the string must outlive the call it is passed to, which is why the tests keep their
// data in named variables.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SafeCopyName, MakesNamesEveryFileSystemTakes) {
  // 300 bytes are cut to 200 with the extension kept: 195 letters plus the 5 bytes of ".jpeg".
  const std::string long_jpeg = std::string(295, 'a') + ".jpeg";
  // The extension is 21 bytes with its dot, too long to be kept, so this name is simply cut at 200
  // bytes.
  const std::string long_ext = std::string(279, 'b') + "." + std::string(20, 'e');
  // The two-byte letter takes bytes 200 and 201, so a cut at 200 would split it; the whole letter
  // has to go, leaving 199 bytes.
  const std::string accented = std::string(199, 'c') + "\xC3\xA9" + ".tif" + std::string(100, 'd');
  // CON and COM1 are device names on Windows in any letter case and with any extension, so they
  // get a leading underscore, while COM10 is an ordinary name. A name with nothing left after
  // trimming dots and spaces becomes "untitled", and the two-byte control character U+0085 is
  // replaced by one underscore, not two.
  const std::pair<std::string, std::string> cases[] = {
      {"a:b?.jpg", "a_b_.jpg"},
      {"CON.jpg", "_CON.jpg"},
      {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},
      {"COM10.jpg", "COM10.jpg"},
      {"...", "untitled"},
      {" name. ", "name"},
      {"..hidden.jpg", "hidden.jpg"},
      {"tab\there", "tab_here"},
      {"c1\xC2\x85"
       "x",
       "c1_x"},
      {"caf\xC3\xA9.jpg", "caf\xC3\xA9.jpg"},
      {"a/b\\c|d*e\"f<g>h", "a_b_c_d_e_f_g_h"},
      {"", "untitled"},
      {long_jpeg, std::string(195, 'a') + ".jpeg"},
      {long_ext, long_ext.substr(0, 200)},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.substr(0, 40));
    EXPECT_EQ(safe_copy_name(in), out);
  }
  // Cut at a character boundary, never inside a two-byte letter.
  const std::string cut = safe_copy_name(accented);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut, std::string(199, 'c'));
}

TEST(SizeText, UnitsAndDecimals) {
  // Kilobytes are shown whole, megabytes and gigabytes with one decimal. The step is 1024, so 1536
  // MiB reads as 1.5 GB and exactly 1 MiB is already "1.0 MB".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {900 * 1024, "900 KB"}, {50 * kMiB, "50.0 MB"}, {1536 * kMiB, "1.5 GB"}, {0, "0 KB"}, {kMiB, "1.0 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text);
  EXPECT_EQ(free_space_suffix(50 * kMiB), " (50.0 MB free)");
}

class LocalCopyTest : public ::testing::Test {
 protected:
  // Not created by the fixture: the first copy has to make it.
  fs::path folder() const { return dir_.path() / "copies"; }
  // The writer is left empty, and by default the free-space query too, so copies go to the real
  // disk unless a test passes its own query.
  LocalCopy make(LocalCopy::FreeSpace free = {}) { return LocalCopy(folder(), {}, std::move(free)); }
  test::TempDir dir_;
};

TEST_F(LocalCopyTest, RepeatedNamesGetNumbersAndCaseVariantsCountAsTaken) {
  auto copy = make();
  const std::string data = "jpegdata";
  auto first = copy_to_local(copy, "IMG_1.jpg", bytes_of(data), data.size());
  auto second = copy_to_local(copy, "IMG_1.jpg", bytes_of(data), data.size());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->name, "IMG_1.jpg");
  EXPECT_EQ(second->name, "IMG_1-2.jpg");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"IMG_1-2.jpg", "IMG_1.jpg"}));

  test::TempDir other;
  // Differs from the requested name in letter case only. On a file system that ignores case the
  // copy would hit this file, so the name counts as taken everywhere and the old content must
  // survive.
  std::ofstream(other.path() / "img_1.JPG") << "old";
  LocalCopy existing(other.path());
  auto third = copy_to_local(existing, "IMG_1.jpg", bytes_of(data), data.size());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->name, "IMG_1-2.jpg");
  EXPECT_EQ(test::read_file(other.path() / "img_1.JPG"), "old");
  auto notes = copy_to_local(existing, "notes", bytes_of(data), data.size());
  auto notes2 = copy_to_local(existing, "notes", bytes_of(data), data.size());
  // Without an extension the number simply goes at the end.
  EXPECT_EQ(notes2->name, "notes-2");
  // Counts the three copies made through this object, not the file that was there before.
  EXPECT_EQ(existing.saved, 3u);
}

TEST_F(LocalCopyTest, LongNamesAreSavedWhole) {
  auto copy = make();
  const std::string data = "jpegdata";
  for (const std::size_t bytes : test::kLongNameLengths) {
    for (const bool multibyte : {false, true}) {
      const std::string name = test::name_of_bytes(bytes, ".jpg", multibyte);
      // The second round asks for the same name again, so the added number must fit within the
      // length limit as well and still leave the extension in place.
      for (int twice = 0; twice < 2; ++twice) {
        auto saved = copy_to_local(copy, name, bytes_of(data), data.size());
        ASSERT_TRUE(saved.ok()) << bytes << ": " << saved.error().message;
        EXPECT_EQ(test::read_file(folder() / saved->name), data);
        EXPECT_TRUE(saved->name.ends_with(".jpg"));
      }
    }
  }
  // Each length is saved with and without multibyte letters, twice each, so twelve files mean that
  // no shortened name replaced another.
  EXPECT_EQ(names_in(folder()).size(), 12u);
}

TEST_F(LocalCopyTest, TooLittleFreeSpaceStopsTheCopying) {
  // Always reports 50 MB free. The 20 MB file below would fit in that and is still refused, so the
  // check keeps some space in reserve. It goes by the size passed in, since the data itself is one
  // byte.
  auto copy = make([](const fs::path&) { return std::optional<std::uint64_t>(50 * kMiB); });
  const std::string data = "x";
  auto first = copy_to_local(copy, "a.jpg", bytes_of(data), 20 * kMiB);
  ASSERT_FALSE(first.ok());
  const std::string reason = "the disk holding " + folder().string() + " is full (50.0 MB free)";
  EXPECT_EQ(first.error().message, reason);
  EXPECT_TRUE(first.error().disk_full);
  // One byte would fit, but after a stop nothing more is tried. The second refusal reads like the
  // first, so the "not saved: " prefix is put before the original reason and does not pile up.
  for (int i = 0; i < 2; ++i) {
    auto later = copy_to_local(copy, "b.jpg", bytes_of(data), data.size());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, "not saved: " + reason);
    EXPECT_TRUE(later.error().disk_full);
  }
  // Refused copies count as planned and as failed, which keeps planned equal to failed plus saved.
  EXPECT_EQ(copy.planned, 3u);
  EXPECT_EQ(copy.failed, 3u);
  EXPECT_EQ(copy.saved, 0u);
  EXPECT_EQ(copy.stop_reason, reason);
  EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(LocalCopyTest, SizeMismatchLeavesNothingAndTheNextFileIsCopied) {
  auto copy = make();
  const fs::path source = dir_.path() / "src.jpg";
  std::ofstream(source) << "replaced-with-longer-content";
  // The last argument is the number of bytes uploaded. The source now has 28, so the copy would
  // not be what was sent; this fails one file only and sets no stop reason.
  auto changed = copy_to_local(copy, "src.jpg", source, 10);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message, "the file changed while it was being sent (uploaded 10 bytes, copy is 28)");
  EXPECT_FALSE(changed.error().disk_full);
  EXPECT_TRUE(names_in(folder()).empty());
  EXPECT_FALSE(copy.stop_reason.has_value());

  auto next = copy_to_local(copy, "src.jpg", source, 28);
  ASSERT_TRUE(next.ok());
  // The name of the failed copy stays reserved for the send.
  EXPECT_EQ(next->name, "src-2.jpg");
  EXPECT_EQ(test::read_file(next->path), "replaced-with-longer-content");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"src-2.jpg"}));
  // The later success does not clear the first error.
  EXPECT_EQ(copy.first_error, changed.error().message);
}

TEST_F(LocalCopyTest, DiskFullWhileWritingStopsAndCleansUp) {
  // The writer fails with ENOSPC at once, while the query reports 1024 MiB free. The check before
  // writing therefore passes for three bytes, and only the write error can cause the stop.
  LocalCopy copy(
      folder(), [](int, std::span<const std::uint8_t>) { return std::error_code(ENOSPC, std::generic_category()); },
      [](const fs::path&) { return std::optional<std::uint64_t>(kMiB * 1024); });
  const std::string data = "abc";
  auto r = copy_to_local(copy, "a.jpg", bytes_of(data), data.size());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the disk holding " + folder().string() + " is full (1.0 GB free)");
  EXPECT_TRUE(copy.stop_reason.has_value());
  EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(LocalCopyTest, FolderThatCannotBeMadeStopsTheCopying) {
  std::ofstream(dir_.path() / "file") << "x";
  // The parent is a regular file, so the folder cannot be created whatever rights the test runs
  // with. The end of the message is the system's own text, so only its start is compared.
  LocalCopy copy(dir_.path() / "file" / "sub");
  const std::string data = "abc";
  auto r = copy_to_local(copy, "a.jpg", bytes_of(data), data.size());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      r.error().message.starts_with("couldn't create the folder " + (dir_.path() / "file" / "sub").string() + ": "))
      << r.error().message;
  auto later = copy_to_local(copy, "b.jpg", bytes_of(data), data.size());
  EXPECT_EQ(later.error().message, "not saved: " + r.error().message);
}

TEST(SendPaths, NearestExistingFolderAndFreeSpace) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f.txt";
  std::ofstream(file) << "x";
  // An existing path is returned as it is, even a regular file, and a missing one climbs to the
  // first parent that exists. A relative name with no existing parent comes back unchanged.
  EXPECT_EQ(nearest_existing_dir(dir.path()), dir.path());
  EXPECT_EQ(nearest_existing_dir(dir.path() / "a" / "b"), dir.path());
  EXPECT_EQ(nearest_existing_dir(file), file);
  EXPECT_EQ(nearest_existing_dir("relative-missing"), fs::path("relative-missing"));
  // disk_space needs a path that exists, whereas free_bytes_at also answers for a folder not made
  // yet.
  EXPECT_FALSE(disk_space(dir.path() / "a" / "b").has_value());
  auto space = disk_space(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GE(space->cluster_size, 1u);
  EXPECT_TRUE(free_bytes_at(dir.path() / "a" / "b").has_value());
}

TEST(SendPaths, WriteAllToWritesEveryByteOrAnswersTheError) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f.bin";
  // Larger than a pipe's or a socket's buffer would take at once.
  const std::string data(3 * 1024 * 1024 + 7, 'q');
  {
    // The inner scope closes the descriptor before the file is read back.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // An empty error code converts to false, so false means that all bytes were written.
    EXPECT_FALSE(write_all_to(fd.get(), bytes_of(data)));
  }
  EXPECT_EQ(test::read_file(file), data);
  // A descriptor opened for reading makes the write fail with a real system error, EBADF.
  UniqueFd read_only(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(write_all_to(read_only.get(), bytes_of(data)).value(), EBADF);
}

TEST_F(LocalCopyTest, ANameTakenWhileTheCopyIsWrittenIsNeverReplaced) {
  // Someone else (another send, the user) makes a file under the chosen name
  // while the copy's bytes are being written.
  LocalCopy copy(folder(), [&](int fd, std::span<const std::uint8_t> bytes) {
    // The name was free when it was chosen and is taken before the copy is finished. Putting the
    // copy in place must therefore refuse an existing target and go on to the next number,
    // a-2.jpg.
    std::ofstream(folder() / "a.jpg") << "theirs";
    return write_all_to(fd, bytes);
  });
  const std::string data = "ours";
  auto r = copy_to_local(copy, "a.jpg", bytes_of(data), data.size());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->name, "a-2.jpg");
  EXPECT_EQ(test::read_file(folder() / "a.jpg"), "theirs");
  EXPECT_EQ(test::read_file(folder() / "a-2.jpg"), "ours");
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{"a-2.jpg", "a.jpg"}));
}

// context() puts its text in front, so the first retry reads "storing a.jpg: connection reset". A
// retry that repeats the first message is reduced to "the same way", and if only the innermost
// cause differs, that cause alone is added in brackets.
TEST(SendPaths, RetryErrorCarriesBothCausesAndNoPieceTwice) {
  const struct {
    const char* label;
    const char* first;
    Error retry;
    const char* text;
  } cases[] = {
      {"another cause", "550 quota", Error("connection reset").context("storing a.jpg"),
       "550 quota — retry after reconnect also failed: storing a.jpg: connection reset"},
      {"the same chain", "STOR a.jpg: 451 Failure writing to local file.",
       Error("451 Failure writing to local file.").context("STOR a.jpg"),
       "STOR a.jpg: 451 Failure writing to local file. — retry after reconnect also failed the same way"},
      {"only the system's error differs", "STOR a.jpg: 451 Failure writing to local file.: Connection reset by peer",
       Error("Broken pipe").context("451 Failure writing to local file.").context("STOR a.jpg"),
       "STOR a.jpg: 451 Failure writing to local file.: Connection reset by peer — retry after reconnect also "
       "failed the same way (Broken pipe)"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(retry_after_reconnect_error(c.first, std::move(c.retry)).message(), c.text) << c.label;
  }
}

}  // namespace
}  // namespace tvl::features::delivery
