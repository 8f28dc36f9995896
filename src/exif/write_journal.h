// The write journal: how metadata is patched into photos where they lie and
// still survives a killed process or a power cut. Before any photo of a
// folder is touched, one journal records, for every photo of the batch, its
// identity (device and inode), the old and the new bytes of each range to
// patch, the blocks to insert at the front, and the photo's size, last-write
// time and mode; it is synced once. The photos are then patched and synced,
// and the journal is removed. A journal left behind is replayed: forward when
// it is complete (every photo becomes the new one), otherwise it is dropped
// (no photo was touched before it was complete). Every photo is the old or
// the new one again afterwards, with its own mode.
//
// Journals live in the program's private folder ("write-journals" in the
// data folder, 0700, files 0600), never beside the photos: only this program
// writes there, so a journal found there is its own. Each names the real
// path of the folder it was written for; photos are opened inside that
// folder without following a link and patched by descriptor. Replaying is
// journal_replay.h. Thread-safe.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::exif::journal {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::exif::write_journal";
// Journal files in the private folder: "<random>.tvlj".
inline constexpr std::string_view kSuffix = ".tvlj";

struct Range {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
};

struct Entry {
  std::string name;  // the photo's file name inside the journal's folder
  // The photo's identity; 0 and 0 when unknown (journals of older versions).
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  timespec old_mtime{};
  mode_t mode = 0;             // the photo's permission bits, kept through the write
  std::uint64_t inserted = 0;  // bytes of whole blocks inserted at offset 0
  std::vector<Range> ranges;
};

struct Journal {
  std::string folder;  // the real absolute path of the photos' folder
  std::vector<Entry> entries;
};

// The journal text and its reading back; none when the bytes are not one
// complete journal, or when an entry's name is not a plain name inside the
// folder.
std::vector<std::uint8_t> encode(const Journal& journal);
std::optional<Journal> decode(const std::vector<std::uint8_t>& bytes);
// The entries of a journal of older versions, which they kept beside the
// photos and which records no identities; none as for decode().
std::optional<std::vector<Entry>> decode_legacy(const std::vector<std::uint8_t>& bytes);

enum class Direction { Forward, Back };

// Brings one photo (open for reading and writing) to the new content
// (Forward) or back to the old one (Back). Safe to repeat: a photo that is
// already there is written with the same bytes again. Fails, leaving the
// photo as it is, when its size is neither the old nor the new one (it was
// changed by someone else) or the file system refuses the block insertion.
Status apply(int fd, const Entry& entry, Direction direction);

// Why open_for_patch() refused a photo: it is gone, or what has its name is
// not the file the journal was written for (another file, a link, not a
// regular file), or the open failed.
enum class Refusal { None, Missing, NotTheSameFile, Other };

struct PatchOpen {
  Result<platform::UniqueFd> fd;
  Refusal refusal = Refusal::None;
};

// Opens the photo `entry.name` inside the folder open as `folder_fd` for
// reading and writing, never through a symbolic link, and only when it is a
// regular file and (where the entry records one) the very file the entry
// was made for. A protected photo is made writable on its descriptor for
// the open only and protected again at once. Only call this while a journal
// that records the photo's mode is live.
PatchOpen open_for_patch(int folder_fd, const Entry& entry);

// A journal on disk for the length of one batch in one folder.
class Live {
 public:
  // Writes and syncs, in the private folder, the journal of `entries` for the
  // folder open as `folder_fd`.
  static Result<Live> begin(int folder_fd, std::vector<Entry> entries);
  Live(Live&& other) noexcept = default;
  Live& operator=(Live&&) = delete;
  Live(const Live&) = delete;
  // A journal not finished stays on disk to be replayed.
  ~Live();
  // Removes the journal once every photo is patched and synced.
  void finish();

 private:
  Live(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;  // holds the journal's lock while it is live
};

// Where journals are kept: `folder` from now on (start-up sets the data
// folder's "write-journals"). Unset, the data folder of the environment.
void set_journal_folder(const std::filesystem::path& folder);
// The private folder; made (0700) when missing and asked to. Fails when the
// environment names no data folder or it cannot be made.
enum class MakeFolder { IfMissing, No };
Result<std::filesystem::path> journal_folder(MakeFolder make);

// Whether some journal may be owed (left by a killed process or by a write
// of this one that could not finish), and the mark that one was left now.
bool maybe_owed();
void mark_owed();
// Clears the mark when no journal was left since `marks` (the value of
// owed_marks() when a full replay began).
std::uint64_t owed_marks();
void clear_owed(std::uint64_t marks);

// Writes all of `data` at `offset`, retrying short writes.
Status write_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset);

// All of a file from its start.
Result<std::vector<std::uint8_t>> read_whole(int fd);

}  // namespace tvl::exif::journal
