// Folder listing and the per-file metadata it needs: capture times (through
// the one EXIF reader of imaging/), the XMP marks (rating, colour label,
// tagged) and a process-wide cache of both. Every function is safe to call
// from many threads at once; nothing here reports a failure: unreadable
// files and folders show as absent values or are left out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "imaging/exif_reader.h"

namespace tvl::processing::scan {

// ---- Capture time ------------------------------------------------------

// The camera's wall-clock time read as UTC; never converted between zones.
struct CaptureTime {
  std::int64_t seconds = 0;
  std::optional<std::uint16_t> subsec_ms;
  bool operator==(const CaptureTime&) const = default;
};

struct TagPair {
  std::uint16_t date;
  std::uint16_t subsec;
};
inline constexpr TagPair kOriginal{36867, 37521};
inline constexpr TagPair kDigitized{36868, 37522};
// The tags a capture time is read from.
inline constexpr std::array<std::uint16_t, 4> kDateTags = {36867, 37521, 36868, 37522};

// "YYYY:MM:DD HH:MM:SS" naming a real date and time, as seconds from 1970.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);
std::optional<std::uint16_t> subsec_to_ms(std::string_view text);
std::optional<std::string> exif_text(const imaging::ExifFields& fields, std::uint16_t tag);
std::optional<CaptureTime> capture_time_from_exif(const imaging::ExifFields& fields, TagPair primary, TagPair fallback);
// Reads the whole file; what a damaged block still holds counts.
std::optional<CaptureTime> capture_time(const std::filesystem::path& path);

// ---- XMP marks and the per-file metadata read -------------------------

// 1 green, 2 red, 3 orange, 4 yellow, 5 purple, 6 cyan, 7 blue, 8 trash.
using ColorLabel = std::uint8_t;
std::string_view color_label_word(ColorLabel code);

struct XmpMarks {
  std::uint8_t rating = 0;  // 0..5
  std::optional<ColorLabel> color_label;
  bool tagged = false;
  bool operator==(const XmpMarks&) const = default;
};

struct PhotoMeta {
  std::optional<CaptureTime> capture;
  std::optional<XmpMarks> marks;  // absent for "view", "video" and "audio"
  bool operator==(const PhotoMeta&) const = default;
};

// A file's last-write time as the caller's stat gave it.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const FileTime&) const = default;
};

bool wants_xmp(std::string_view kind, std::string_view extension);
std::optional<std::string> xmp_value(std::string_view text, std::string_view property);
std::optional<std::string> xmp_value_either(std::string_view text, std::string_view first, std::string_view second);
XmpMarks parse_xmp_marks(std::string_view packet);
XmpMarks read_xmp_marks(const std::filesystem::path& path, std::string_view kind, std::string_view extension);

// Reads from the start of `fd` until `buffer` holds `target` bytes or the file
// ends; the error is the system's text of a failed read.
Status fill_prefix(int fd, std::vector<std::uint8_t>& buffer, std::size_t target);

inline constexpr std::size_t kFirstPrefixBytes = 16384;
inline constexpr std::size_t kPrefixBytes = 65536;
inline constexpr std::size_t kLongPrefixBytes = 196608;
inline constexpr std::size_t kSidecarBytes = 262144;
inline constexpr std::size_t kCacheLimit = 250000;

// Capture time and marks of one file, cached by path under the caller's size
// and last-write time (to the nanosecond, so that an in-place rewrite that
// keeps the size is still seen). `modified` is absent when unknown.
PhotoMeta read_file_meta(const std::string& path, std::string_view kind, std::string_view extension, std::uint64_t size,
                         std::optional<FileTime> modified);
// One file of a batch read; `path` outlives the call.
struct MetaRequest {
  const std::string* path = nullptr;
  std::string_view kind;
  std::string_view extension;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
};
// read_file_meta of every request, into `out` (as long as `requests`), in
// windows of kMetaWindow files: the disk is asked for the first bytes of
// every uncached JPEG of a window before any is read, so that a cold
// folder's reads overlap on one thread. A window keeps its files open until
// each is read.
inline constexpr std::size_t kMetaWindow = 16;
void read_files_meta(std::span<const MetaRequest> requests, std::span<PhotoMeta> out);
// Drops the cached entry of a path; every metadata write calls it.
void invalidate_file_meta(const std::string& path);
// The number of cached entries, and emptying the cache (benchmarks measure
// cold reads with it).
std::size_t file_meta_cache_size();
void clear_file_meta_cache();

// ---- Folder listing ----------------------------------------------------

enum class MediaKind { Video, Audio, Other };
MediaKind media_kind(std::string_view path);
bool is_view_format(std::string_view path);

struct ScannedFile {
  std::string file_path;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::optional<std::int64_t> modified_at;
  std::optional<std::int64_t> capture_at;
  std::optional<std::uint32_t> capture_subsec_ms;
  std::string kind;
  std::string extension;
  bool is_protected = false;  // "protected" in JSON
  std::optional<std::string> voice_memo;
};

struct ScanProgress {
  std::string phase;  // "walk" or "read"
  std::size_t done = 0;
  std::size_t total = 0;
};
// Called from the listing's worker threads, possibly out of order.
using ProgressFn = std::function<void(const ScanProgress&)>;

enum class Recursive { No, Yes };

std::vector<ScannedFile> scan_folder(const std::string& folder, Recursive recursive, const ProgressFn& progress = {});

// (parent folder text, lower-cased stem); none for a path without a name.
std::optional<std::pair<std::string, std::string>> memo_key(const std::filesystem::path& path);

// Paths whose metadata lookup fails with "not found" go to `missing`.
std::pair<std::vector<std::string>, std::vector<std::string>> split_missing(const std::vector<std::string>& paths);

// The root of the system's drive: "/".
std::string system_drive_root();
// The number of metadata workers for `files` files under `folder` on
// `processors` usable processors: one a processor, as each keeps a window
// of reads in flight (read_files_meta), never more than there are windows.
std::size_t read_workers_for(const std::string& folder, std::size_t files, std::size_t processors);

inline constexpr std::size_t kParallelFrom = 32;

}  // namespace tvl::processing::scan
