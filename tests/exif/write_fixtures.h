// Real photos for the write tests: JPEGs encoded by cjpeg from generated
// pixels, RAW stand-ins, sidecars, and reading tags back with the real
// ExifTool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "exif/write_journal.h"

namespace tvl::exif::test {

inline const std::string kExifTool = "/usr/bin/exiftool";

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

// A baseline JPEG of width × height; `noise` makes it compress badly (large).
void make_jpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, bool noise = false,
               int quality = 85);

// A JPEG with `count` comment segments of about 60 KiB each right after SOI,
// so that its metadata segments start beyond the first `count` × 60 KiB.
std::string with_leading_comments(const std::string& jpeg, int count);

// ExifTool's JSON (-j -G1) for one file, with the named tags only.
Json exiftool_tags(const std::filesystem::path& path, const std::vector<std::string>& tags);
// One tag as text: a list joins with ", "; empty when absent.
std::string tag_text(const Json& tags, const std::string& name);

// A sidecar text as ExifTool would accept it.
std::string xmp_sidecar(const std::string& title);

// A journal entry that turns `old_text` at `offset` of `photo` into
// `new_text` (of the same length), with the photo's identity, size and time
// as they are now, and `mode` to keep.
journal::Entry patch_entry(const std::filesystem::path& photo, std::uint64_t offset, const std::string& old_text,
                           const std::string& new_text, mode_t mode);
// The journal as a killed writer leaves it in the private folder `journals`.
void leave_owed_journal(const std::filesystem::path& journals, const journal::Journal& journal,
                        const std::string& name = "left.tvlj");
// The bytes of a journal as older versions wrote it beside the photos.
std::string legacy_journal_bytes(const std::vector<journal::Entry>& entries);

}  // namespace tvl::exif::test
