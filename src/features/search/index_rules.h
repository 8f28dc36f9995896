// The rules every part of the photo index shares: the six tags read for a
// row, the value rules that turn a file's tags into the row's columns, the
// folder prefix by which a stored path lies under a folder, and the test of
// folders too broad to index. Pure text work: no file system, no database;
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace tvl::features::search {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::indexer";

// In the order they are asked of ExifTool; the first five feed the text
// columns, the last the former file name.
inline constexpr std::array<std::string_view, 6> kIndexTags = {
    "XMP-iptcExt:PersonInImage", "XMP-dc:Subject",     "XMP-dc:Title",
    "XMP-photoshop:Headline",    "XMP-dc:Description", "XMP-xmpMM:PreservedFileName",
};
// The IPTC datasets that carry the text tags above in a JPEG, by the same
// position (empty: no such dataset); a row holds what either says. They are
// asked of ExifTool after the six.
inline constexpr std::array<std::string_view, 5> kIptcFallbacks = {
    "", "IPTC:Keywords", "IPTC:ObjectName", "IPTC:Headline", "IPTC:Caption-Abstract",
};
std::vector<std::string> index_tag_list();

// ExifTool groups of a chunk, statements that list paths.
inline constexpr std::size_t kChunkFiles = 200;
inline constexpr std::size_t kPathsPerStatement = 500;

// The five text values of a file as read (absent: the file has no such tag).
struct TextValues {
  std::array<std::optional<std::string>, 5> raw;  // persons, keywords, title, headline, description
};

// A file's last-write and status-change times to the nanosecond, as
// nanoseconds since 1970 (0: unknown). The change time moves on every write
// and no tool can set it back, so with the size it tells an edit in the
// second the file was read, or one whose time was restored afterwards.
struct ChangeStamp {
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const ChangeStamp&) const = default;
};

// One row of photo_index as the row statement writes it.
struct IndexRow {
  std::string file_path;
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  ChangeStamp change;
  TextValues text;
  std::string preserved_name_lc;  // trimmed, lower-cased; empty when absent
};

// The row of `path` from its tags (as read with ", " between list items) and
// the stats the caller took; a text column holds the XMP tag's value with
// what its IPTC dataset adds (db::merged_twins).
IndexRow row_from_tags(std::string path, const std::unordered_map<std::string, std::string>& tags, std::int64_t mtime,
                       std::int64_t file_size, std::optional<std::int64_t> capture_at);

// Seconds since 1970 of a last-write time, 0 before 1970.
std::int64_t mtime_seconds(std::int64_t seconds);

// The last component of a path; the whole text when it has none.
std::string file_name_of(std::string_view path);

// The record the interface receives for one indexed photo.
struct IndexedPhoto {
  std::string file_path;
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  TextValues text;
};
IndexedPhoto photo_of(const IndexRow& row);
// The photo as answered (its described record).
struct IndexedPhotoView;
IndexedPhotoView view_of(const IndexedPhoto& photo);
Json to_json(const IndexedPhoto& photo);

// The folder's text without its trailing "/" characters, followed by "/"
// ("/" for a text of slashes only). A stored path lies under the folder when
// it starts with this prefix, byte for byte.
std::string folder_prefix(std::string_view folder);
// The exclusive upper bound of the range of texts that start with `prefix`:
// the prefix followed by U+10FFFF.
std::string range_upper(std::string_view prefix);
// Whether `path` lies under the folder whose prefix is `prefix`, and with
// `direct`, directly in it.
bool lies_under(std::string_view path, std::string_view prefix);
bool lies_directly_in(std::string_view path, std::string_view prefix);
// Whether root `inner` lies below root `outer` (nesting of roots).
bool nested_under(std::string_view inner, std::string_view outer);

// The comparison form of a root: trailing "/" removed ("" for slashes only).
std::string normalize_root_text(std::string_view root);
// False for folders too broad to index: "", "/", "/home", "/root", the home
// folder itself, its .cache, .config and .local with what lies below them,
// and the system trees /usr, /etc, /var, /opt, /boot, /proc, /sys, /dev and
// /run with their subtrees. Texts alone: no file-system access.
bool is_indexable_root(std::string_view root, const std::optional<std::string>& home);

inline constexpr std::string_view kTooBroadText =
    "That folder is too broad to index. Pick the folder your photos are in.";

}  // namespace tvl::features::search
