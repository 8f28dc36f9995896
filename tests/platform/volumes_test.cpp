/*
 * Tests how mount tables are parsed and searched, how volumes are classified and named, when an
 * eject is refused, and which calls an eject sends to udisks. Many tests feed literal mountinfo
 * text or paths to the function under test, so their results do not depend on the machine. Others
 * read the live mount table, build a small sysfs tree in a temporary folder, or start a mock
 * udisks as a child process. Two tests steer the code through environment variables, which the
 * whole process shares, so they are unset again when the test ends.
 */
#include "platform/volumes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/free_space.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Before the lone dash a line holds two ids, major:minor, the root inside the file system, the
// mount point, the mount options and zero or more optional fields; after it come type, source and
// super options. In the bind mount row /srv/photos is therefore the root and /home/ann/Photos the
// mount point.
TEST(Mountinfo, ParsesLines) {
  struct Case {
    const char* label;
    const char* line;
    const char* mount_point;
    const char* source;
    const char* fs_type;
    unsigned major;
    unsigned minor;
    bool read_only;
    const char* root;
  };
  // read_only follows the options before the dash: the cgroup2 row has ro there and rw after it
  // and expects true, while errors=remount-ro in the first row must not count. An escape is a
  // backslash and three octal digits, so \040 becomes character 32, a space. Escapes are undone in
  // the source as well as in the mount point.
  const Case cases[] = {
      {"root file system", "26 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro", "/",
       "/dev/nvme0n1p2", "ext4", 259, 2, false, "/"},
      {"card with escaped space and no optional fields",
       "612 29 8:17 / /media/ann/EOS\\040DIGITAL rw,nosuid,nodev - vfat /dev/sdb1 rw,fmask=0022",
       "/media/ann/EOS DIGITAL", "/dev/sdb1", "vfat", 8, 17, false, "/"},
      {"several optional fields",
       "40 26 0:35 / /sys/fs/cgroup ro,nosuid shared:9 master:2 propagate_from:1 - cgroup2 cgroup2 rw",
       "/sys/fs/cgroup", "cgroup2", "cgroup2", 0, 35, true, "/"},
      {"bind mount of a subfolder", "77 26 259:2 /srv/photos /home/ann/Photos rw shared:1 - ext4 /dev/nvme0n1p2 rw",
       "/home/ann/Photos", "/dev/nvme0n1p2", "ext4", 259, 2, false, "/srv/photos"},
      {"tab, backslash and newline escapes", "90 26 0:50 / /mnt/a\\011b\\134c\\012d rw - tmpfs tmpfs rw",
       "/mnt/a\tb\\c\nd", "tmpfs", "tmpfs", 0, 50, false, "/"},
      {"escape at the very end", "91 26 0:51 / /mnt/x\\040 rw - tmpfs tmp\\040fs rw", "/mnt/x ", "tmp fs", "tmpfs", 0,
       51, false, "/"},
      {"read-only mount", "92 26 7:3 / /snap/core/1 ro,nodev,relatime shared:30 - squashfs /dev/loop3 ro",
       "/snap/core/1", "/dev/loop3", "squashfs", 7, 3, true, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto mounts = parse_mountinfo(c.line);
    // ASSERT rather than EXPECT, because the checks below index mounts[0].
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts[0].mount_point, c.mount_point);
    EXPECT_EQ(mounts[0].source, c.source);
    EXPECT_EQ(mounts[0].fs_type, c.fs_type);
    EXPECT_EQ(mounts[0].device, makedev(c.major, c.minor));
    EXPECT_EQ(mounts[0].read_only, c.read_only);
    EXPECT_EQ(mounts[0].root, c.root);
  }
}

TEST(Mountinfo, SkipsMalformedLines) {
  // A bad line is dropped alone and does not end the parse. Dropped here are the blank line, a
  // line without the dash, a device that is no number, a mount point that is not absolute, and a
  // line that stops at the dash. The last line has no newline and must still be read.
  const char* text =
      "26 1 259:2 / / rw - ext4 /dev/root rw\n"
      "\n"
      "27 26 8:1 / /no-dash rw ext4 /dev/sda1 rw\n"
      "28 26 x:1 / /bad-device rw - ext4 /dev/sda1 rw\n"
      "29 26 8:1 / relative rw - ext4 /dev/sda1 rw\n"
      "30 26 8:1 / /short rw -\n"
      "31 26 8:2 / /data rw - xfs /dev/sda2 rw";
  auto mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[1].mount_point, "/data");
}

TEST(Mountinfo, ReadsThisProcessTable) {
  auto mounts = read_mounts();
  ASSERT_TRUE(mounts.ok()) << mounts.error().full();
  const Mount* root = mount_of(*mounts, "/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
  // /proc/self is a folder inside the proc mount, so the lookup has to climb to /proc and must not
  // settle for the root, whose type would fail the check below.
  const Mount* proc = mount_of(*mounts, "/proc/self");
  ASSERT_NE(proc, nullptr);
  EXPECT_TRUE(is_pseudo_fs(proc->fs_type));
}

// The browser tests hand the program a table of their own; a relative path is
// not taken (the program never reads from its current folder).
TEST(Mountinfo, ReadsTheTestTableWhenGiven) {
  TempDir dir;
  const fs::path table = dir.path() / "mountinfo";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before read_mounts opens it.
  std::ofstream(table) << "36 35 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                          "40 36 8:17 / /media/card rw - vfat /dev/sdb1 rw\n";
  // A destructor also runs when an ASSERT returns early. Without it the variable would stay set
  // for later tests in this process that expect the real mount table.
  struct Restore {
    ~Restore() { ::unsetenv("TVL_TEST_MOUNTINFO"); }
  } restore;
  ::setenv("TVL_TEST_MOUNTINFO", table.c_str(), 1);
  auto mounts = read_mounts();
  ASSERT_TRUE(mounts.ok()) << mounts.error().full();
  ASSERT_EQ(mounts->size(), 2u);
  EXPECT_EQ((*mounts)[1].mount_point, "/media/card");
  ::setenv("TVL_TEST_MOUNTINFO", "mountinfo", 1);
  auto real = read_mounts();
  ASSERT_TRUE(real.ok());
  EXPECT_NE(mount_of(*real, "/proc/self"), nullptr);
}

// The browser tests give the program a free space of their own, so that the
// ingest's space check does not depend on the test machine's disk; a value
// that is not a whole count of bytes is not taken.
TEST(FreeSpace, TheTestBuildTakesTheTestsOwnFreeSpaceWhenItIsACount) {
  TempDir dir;
  struct Restore {
    ~Restore() { ::unsetenv("TVL_TEST_FREE_BYTES"); }
  } restore;
  ::unsetenv("TVL_TEST_FREE_BYTES");
  // Read with the variable unset, which shows that the folder has a real figure to fall back on
  // when a value is refused.
  const auto real = free_bytes_in(dir.path());
  ASSERT_TRUE(real.has_value());
  ::setenv("TVL_TEST_FREE_BYTES", "1099511627776", 1);
  // The value is 2 to the power of 40, far beyond 32 bits, so a count cut to a narrower type would
  // show here.
  EXPECT_EQ(free_bytes_in(dir.path()), std::optional<std::uint64_t>(1099511627776ull));
  // Trailing letters, a sign, a leading blank and a number above 18446744073709551615, the largest
  // 64-bit count, are all refused as a whole.
  for (const char* malformed : {"", "12x", "-5", " 7", "99999999999999999999999"}) {
    ::setenv("TVL_TEST_FREE_BYTES", malformed, 1);
    const auto got = free_bytes_in(dir.path());
    ASSERT_TRUE(got.has_value()) << malformed;
    // Free space on a live disk can change between two calls, so the result is held against values
    // it must not be: the count set earlier, and the 12 that a parser stopping at the x of 12x
    // would give.
    EXPECT_NE(*got, 1099511627776ull) << malformed;
    EXPECT_NE(*got, 12u) << malformed;
  }
}

TEST(Mountinfo, MountOfComparesWholeComponents) {
  // Two mounts share /media/ab, sdc1 first and sde1 later, and /media/a/inner lies inside
  // /media/a. Order in the table and depth of the mount point therefore both matter to the lookup.
  auto mounts = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/a rw - vfat /dev/sdb1 rw\n"
      "3 1 8:33 / /media/ab rw - vfat /dev/sdc1 rw\n"
      "4 2 8:49 / /media/a/inner rw - exfat /dev/sdd1 rw\n"
      "5 1 8:65 / /media/ab rw - exfat /dev/sde1 rw\n");
  struct Case {
    const char* label;
    const char* path;
    const char* source;  // nullptr: no mount
  };
  // /media/abc/x starts with the text /media/ab, yet its second component is abc, so it belongs to
  // the root. /media/a/./DCIM/../ reduces to /media/a before it is matched. A relative path has no
  // mount, not even the root.
  const Case cases[] = {
      {"the mount point itself", "/media/a", "/dev/sdb1"},
      {"a file on it", "/media/a/DCIM/IMG_1.JPG", "/dev/sdb1"},
      {"a sibling sharing a text prefix", "/media/abc/x", "/dev/sda1"},
      {"a later mount hides an earlier one", "/media/ab/x", "/dev/sde1"},
      {"a nested mount", "/media/a/inner/x", "/dev/sdd1"},
      {"trailing slash and dot parts", "/media/a/./DCIM/../", "/dev/sdb1"},
      {"the root", "/", "/dev/sda1"},
      {"a relative path", "media/a", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Mount* mount = mount_of(mounts, c.path);
    if (c.source == nullptr) {
      EXPECT_EQ(mount, nullptr);
    } else {
      ASSERT_NE(mount, nullptr);
      EXPECT_EQ(mount->source, c.source);
    }
  }
}

TEST(Volumes, PseudoAndSystemKinds) {
  for (const char* kind : {"proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts", "mqueue", "tracefs"}) {
    EXPECT_TRUE(is_pseudo_fs(kind)) << kind;
  }
  // tmpfs counts as a real file system here, since files can be kept on one; FUSE and network
  // types do as well.
  for (const char* kind : {"ext4", "vfat", "exfat", "tmpfs", "fuse.sshfs", "nfs4", "btrfs"}) {
    EXPECT_FALSE(is_pseudo_fs(kind)) << kind;
  }
  for (const char* point : {"/proc", "/sys/fs/cgroup", "/dev/shm", "/run/user/1000", "/boot/efi", "/snap/core/1"}) {
    EXPECT_TRUE(is_system_mount_point(point)) << point;
  }
  // /running and /mnt/devices catch a prefix test that ignores component borders. /run/media is
  // where desktops mount cards, so it is exempt although /run/user is not. The root is not a
  // system mount point by this function, so the refusal to eject it needs a check of its own.
  for (const char* point : {"/", "/home", "/media/ann/CARD", "/run/media/ann/CARD", "/mnt/devices", "/running"}) {
    EXPECT_FALSE(is_system_mount_point(point)) << point;
  }
}

TEST(Volumes, UuidTexts) {
  struct Case {
    const char* label;
    const char* fs_type;
    const char* uuid;
    const char* expect;
  };
  // A FAT or exFAT serial loses its dash and is put in upper case, so 0a1b-2c3d and 0A1B-2C3D give
  // the same text, win:0A1B2C3D. Other types keep their text unchanged behind uuid:. With no
  // serial the mount point stands in, which ties the identity to the place and not to the medium.
  const Case cases[] = {
      {"FAT serial", "vfat", "0a1b-2c3d", "win:0A1B2C3D"},
      {"exFAT serial", "exfat", "0A1B-2C3D", "win:0A1B2C3D"},
      {"ext4 UUID", "ext4", "3e6be9de-8139-11d1-9106-a43f08d823a6", "uuid:3e6be9de-8139-11d1-9106-a43f08d823a6"},
      {"NTFS serial is a UUID text", "ntfs3", "1A2B3C4D5E6F7081", "uuid:1A2B3C4D5E6F7081"},
      {"FAT without a serial", "vfat", "", "path:/media/ann/CARD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(volume_uuid_text(c.fs_type, c.uuid, "/media/ann/CARD"), c.expect);
  }
}

TEST(Volumes, IdentityOfATemporaryFolderFallsBack) {
  TempDir dir;
  auto mounts = read_mounts();
  ASSERT_TRUE(mounts.ok());
  // canonical resolves symbolic links first, so the lookup gets the folder's true place even if
  // the temporary folder is reached through a link.
  const Mount* mount = mount_of(*mounts, fs::canonical(dir.path()));
  ASSERT_NE(mount, nullptr);
  VolumeIdentity identity = volume_identity(*mount);
  // The values differ from machine to machine, so the checks ask that each is present and do not
  // compare it with a fixed text.
  EXPECT_FALSE(identity.volume_uuid.empty());
  EXPECT_FALSE(identity.label.empty());
  ASSERT_TRUE(identity.total_bytes.has_value());
  EXPECT_GT(*identity.total_bytes, 0);
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(Volumes, RemovableFromSysfs) {
  // /sys/dev/block/<maj:min> links into the device tree, where a
  // partition's folder sits inside its disk's.
  TempDir sys;
  const fs::path devices = sys.path() / "devices/usb/block";
  // The removable flag exists in the disk's folder and not in the partition's. For 8:17 the link
  // leads to sdb1, which has no such file, so the answer must come from the parent folder sdb.
  write_text(devices / "sdb/removable", "1\n");
  write_text(devices / "sdb/sdb1/partition", "1\n");
  write_text(devices / "sda/removable", "0\n");
  write_text(devices / "sda/sda1/partition", "1\n");
  // A disk without partitions: 8:32 links straight to the folder that holds the flag, so no step
  // to a parent is needed.
  write_text(devices / "sdc/removable", "1\n");
  fs::create_directories(sys.path() / "dev/block");
  fs::create_directory_symlink(devices / "sdb/sdb1", sys.path() / "dev/block/8:17");
  fs::create_directory_symlink(devices / "sda/sda1", sys.path() / "dev/block/8:1");
  fs::create_directory_symlink(devices / "sdc", sys.path() / "dev/block/8:32");
  EXPECT_TRUE(is_removable_device(makedev(8, 17), sys.path()));
  EXPECT_FALSE(is_removable_device(makedev(8, 1), sys.path()));
  EXPECT_TRUE(is_removable_device(makedev(8, 32), sys.path()));
  // No link exists for 0:44, as with file systems that have no block device, and a missing entry
  // reads as not removable.
  EXPECT_FALSE(is_removable_device(makedev(0, 44), sys.path()));
}

TEST(Volumes, EjectRefusals) {
  auto mounts = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/ann/CARD rw - vfat /dev/sdb1 rw\n"
      "3 1 8:2 / /data rw - ext4 /dev/sda2 rw\n");
  // Stands in for the sysfs lookup. It also answers true for the root, so that row proves that a
  // removable answer cannot open the way to ejecting the system volume.
  auto removable = [](const Mount& m) { return m.device == makedev(8, 17) || m.mount_point == "/"; };
  struct Case {
    const char* label;
    const char* path;
    std::optional<EjectRefusal> expect;
  };
  // nullopt means the eject may go ahead. Paths are normalised before the comparison, so /media/..
  // is the root. A folder on the card is refused although its mount is removable, because the path
  // must name the mount point itself.
  const Case cases[] = {
      {"the card", "/media/ann/CARD", std::nullopt},
      {"the card with a trailing slash", "/media/ann/CARD/", std::nullopt},
      {"the root even when it reports removable", "/", EjectRefusal::SystemVolume},
      {"the root spelled with dots", "/media/..", EjectRefusal::SystemVolume},
      {"a folder on the card", "/media/ann/CARD/DCIM", EjectRefusal::NotAMountPoint},
      {"a folder that is no mount point", "/media/ann", EjectRefusal::NotAMountPoint},
      {"a relative path", "media/ann/CARD", EjectRefusal::NotAMountPoint},
      {"an empty path", "", EjectRefusal::NotAMountPoint},
      {"a fixed disk", "/data", EjectRefusal::NotRemovable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(eject_refusal(mounts, c.path, removable), c.expect);
  }
}

// The udisks stand-in of udisks_mock.py, driven through its stdin/stdout.
class UdisksMock {
 public:
  explicit UdisksMock(const char* scenario) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies that dup2
    // makes on 0 and 1 survive the exec. Without the flag the child would hold a write end of its
    // own stdin and never see it close.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = tvl::test::source_path(TVL_UDISKS_MOCK).string();
    std::string python = "/usr/bin/python3";
    std::string name = scenario;
    // posix_spawn takes non-const char pointers, hence the named strings, which must live until
    // the call returns.
    char* argv[] = {python.data(), script.data(), name.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed its copies of the child's ends, so reading from_child_ meets end of
    // file once the child is gone.
    to_child_ = in[1];
    from_child_ = ::fdopen(out[0], "r");
    // The mock's first line is its bus address. The read waits for it, and gives an empty string
    // if the child ends without printing one, which the test checks before using the bus.
    address_ = read_line();
  }
  // Closing stdin has to come before waitpid: it is the signal on which the mock ends, and waiting
  // first could block forever.
  ~UdisksMock() {
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_) ::fclose(from_child_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  UdisksBus bus() const { return {address_}; }
  // Ends the mock and answers the calls it saw, in order.
  std::vector<std::string> calls() {
    ::close(to_child_);
    // Marks the descriptor as closed, so the destructor does not close a number that may by then
    // belong to another file.
    to_child_ = -1;
    std::vector<std::string> lines;
    // read_line gives an empty string at end of file, which ends the loop. The mock is finished
    // afterwards, so calls() comes last, after the eject.
    for (std::string line = read_line(); !line.empty(); line = read_line()) lines.push_back(line);
    return lines;
  }

 private:
  std::string read_line() {
    char buffer[512];
    if (!from_child_ || !std::fgets(buffer, sizeof buffer, from_child_)) return {};
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  pid_t pid_ = -1;
  int to_child_ = -1;
  FILE* from_child_ = nullptr;
  std::string address_;
};

TEST(UdisksEject, CallsInOrder) {
  const std::string card = "/org/freedesktop/UDisks2/block_devices/sdb1";
  const std::string drive = "/org/freedesktop/UDisks2/drives/Card";
  // The name is dm-0 with its dash written as _2d, since D-Bus object paths allow no dash.
  const std::string mapped = "/org/freedesktop/UDisks2/block_devices/dm_2d0";
  struct Case {
    const char* label;
    const char* scenario;
    dev_t device;
    std::vector<std::string> calls;
    const char* error;  // nullptr: succeeds
  };
  // The unmount comes first, and its failure ends the sequence, so a busy card is neither ejected
  // nor powered off. For the encrypted card the mapped device is unmounted, then the partition
  // beneath it locked, then the drive ejected. A device that is not found leads to no calls at
  // all.
  const Case cases[] = {
      {"ejectable card", "eject", makedev(8, 17), {"Unmount " + card, "Eject " + drive}, nullptr},
      {"a drive that only powers off", "poweroff", makedev(8, 17), {"Unmount " + card, "PowerOff " + drive}, nullptr},
      {"a busy card is not ejected",
       "busy",
       makedev(8, 17),
       {"Unmount " + card},
       "cannot unmount: Error unmounting /dev/sdb1: target is busy"},
      {"an encrypted card",
       "encrypted",
       makedev(254, 0),
       {"Unmount " + mapped, "Lock " + card, "Eject " + drive},
       nullptr},
      {"a device udisks does not know", "eject", makedev(8, 99), {}, "udisks does not know this volume"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new mock for each row keeps the recorded calls of one scenario out of the next.
    UdisksMock mock(c.scenario);
    ASSERT_FALSE(mock.bus().address.empty());
    Status result = udisks_eject(c.device, mock.bus());
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << result.error().full();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().full(), c.error);
    }
    EXPECT_EQ(mock.calls(), c.calls);
  }
}

TEST(UdisksEject, NoDaemonIsAnError) {
  Status result = udisks_eject(makedev(8, 17), {"unix:path=/nonexistent/bus"});
  ASSERT_FALSE(result.ok());
  // Just the start of the message is compared, as the rest carries the detail of the failed
  // connection.
  EXPECT_TRUE(result.error().full().starts_with("cannot reach udisks")) << result.error().full();
}

}  // namespace
}  // namespace tvl::platform
