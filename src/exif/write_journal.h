// The write journal: how metadata is patched into photos where they lie and
// still survives a killed process or a power cut. Before any photo of a
// folder is touched, one journal file in that folder records, for every photo
// of the batch, the old and the new bytes of each range to patch, the blocks
// to insert at the front, and the photo's size, last-write time and mode; it
// is synced once. The photos are then patched and synced, and the journal is
// removed. A journal left behind is replayed: forward when it is complete
// (every photo becomes the new one), otherwise it is dropped (no photo was
// touched before it was complete). Every photo is the old or the new one
// again afterwards, with its own mode.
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
// Journal files are hidden siblings of the photos: ".tvl-journal.<pid>.<n>".
inline constexpr std::string_view kPrefix = ".tvl-journal.";

struct Range {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
};

struct Entry {
  std::string name;  // the photo's file name inside the journal's folder
  std::uint64_t old_size = 0;
  std::uint64_t new_size = 0;
  timespec old_mtime{};
  mode_t mode = 0;             // the photo's permission bits, kept through the write
  std::uint64_t inserted = 0;  // bytes of whole blocks inserted at offset 0
  std::vector<Range> ranges;
};

// The journal text of `entries` and its reading back; none when the bytes are
// not one complete journal.
std::vector<std::uint8_t> encode(const std::vector<Entry>& entries);
std::optional<std::vector<Entry>> decode(const std::vector<std::uint8_t>& bytes);

enum class Direction { Forward, Back };

// Brings one photo (open for reading and writing) to the new content
// (Forward) or back to the old one (Back). Safe to repeat: a photo that is
// already there is written with the same bytes again. Fails, leaving the
// photo as it is, when its size is neither the old nor the new one (it was
// changed by someone else) or the file system refuses the block insertion.
Status apply(int fd, const Entry& entry, Direction direction);

// Opens a photo for reading and writing without leaving it writable: a
// protected photo is unlocked for the open only. Only call this while a
// journal that records the photo's mode is live.
Result<platform::UniqueFd> open_for_patch(const std::filesystem::path& path, mode_t mode);

// A journal on disk for the length of one batch in one folder.
class Live {
 public:
  // Writes and syncs the journal of `entries` in `folder`, and the folder.
  static Result<Live> begin(const std::filesystem::path& folder, const std::vector<Entry>& entries);
  Live(Live&& other) noexcept = default;
  Live& operator=(Live&&) = delete;
  Live(const Live&) = delete;
  ~Live() = default;  // a journal not finished stays on disk to be replayed
  // Removes the journal once every photo is patched and synced.
  void finish();

 private:
  Live(std::filesystem::path path, platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  platform::UniqueFd fd_;  // holds the journal's lock while it is live
};

// Replays the journals that killed writers left in `folder`; a journal that a
// running writer holds is left alone. Never fails: a photo that cannot be
// brought back is logged and its journal kept for the next attempt.
void replay_folder(const std::filesystem::path& folder);

// Where the folders with live journals are remembered so that start-up can
// find them (the application data folder); unset, start-up finds none and
// folders are replayed when they are next read or written.
void set_registry(const std::filesystem::path& folder);
// Replays the journals of every remembered folder. For start-up.
void replay_registered();

// Writes all of `data` at `offset`, retrying short writes.
Status write_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset);

// Whether a journal file name.
bool is_journal_name(std::string_view name);

}  // namespace tvl::exif::journal
