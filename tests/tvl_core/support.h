// Fixtures and helpers for the metadata core tests: small JPEGs generated with
// cjpeg, hand-built EXIF, XMP and Photoshop segments, and a runner for the
// real readers (ExifTool, exiv2, djpeg) with a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_core/field.h"
#include "tvl_core/merge.h"

namespace tvl_core::testing {

using tvl_core::Bytes;

// A small baseline JPEG (SOI, APP0 JFIF, tables, scan, EOI) made by cjpeg.
const Bytes& plain_jpeg();
// The same image with its APP0 removed: SOI directly followed by tables.
Bytes bare_jpeg();

// One marker segment: 0xFF, marker, length, payload.
Bytes segment(std::uint8_t marker, std::string_view payload);
Bytes segment(std::uint8_t marker, const Bytes& payload);
Bytes xmp_segment(std::string_view packet);
Bytes app13_segment(const Bytes& payload);

// Builds a JPEG: SOI, the given segments in order, then everything of
// plain_jpeg() after its APP0 (tables, scan, EOI).
Bytes jpeg_with(const std::vector<Bytes>& segments);

// A TIFF block (the bytes after "Exif\0\0") with IFD0 holding an Exif IFD
// pointer and an Exif IFD holding the given ASCII tags.
struct ExifTag {
  std::uint16_t tag;
  std::uint16_t type;
  std::string value;  // written with a trailing NUL
};
Bytes tiff_block(bool big_endian, const std::vector<ExifTag>& exif_tags,
                 const std::vector<std::uint16_t>& ifd0_extra = {});
Bytes exif_segment(const Bytes& tiff);

// A resource block (APP13 payload) from resources.
Bytes psir(const std::vector<iim::ImageResource>& resources);
Bytes records(const std::vector<iim::IimRecord>& recs);
iim::IimRecord rec(std::uint8_t record, std::uint8_t dataset, std::string_view data);

Bytes to_bytes(std::string_view s);
std::string to_string(const Bytes& b);

// Applies a merge outcome to the original bytes.
Bytes apply(const Bytes& original, const merge::MergeOutcome& outcome);

// Runs a program (argument vector, no shell) with a time limit; answers its
// standard output, or none when it fails to start, times out or exits non-zero.
std::optional<std::string> run(const std::vector<std::string>& argv, int timeout_seconds = 30);

// A temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

// ExifTool's view: "[Group] Tag" -> value, from -G1 -a -s -XMP:all -IPTC:all
// plus the two digests.
std::vector<std::pair<std::string, std::string>> exiftool_tags(const std::filesystem::path& file);
std::optional<std::string> exiftool_value(const std::filesystem::path& file, std::string_view group_tag);
// exiv2 -pa lines.
std::string exiv2_print(const std::filesystem::path& file);
// djpeg -ppm output.
std::optional<std::string> decode_ppm(const std::filesystem::path& file);

}  // namespace tvl_core::testing

namespace tvl_core::testing {

// The marker segments of a JPEG up to the first non-APP, non-COM marker, each
// named "APP0", "EXIF", "XMP", "PS" (Photoshop APP13), "APP13", "APP2", "COM"
// and so on; the marker that ends the walk is named last ("DQT", "SOF0", ...).
std::vector<std::string> layout(const Bytes& jpeg);

// The packet text of the XMP segment, or empty.
std::string packet_of(const Bytes& jpeg);
// The Photoshop payload of the APP13 segment, or none.
std::optional<Bytes> photoshop_of(const Bytes& jpeg);

}  // namespace tvl_core::testing

namespace tvl_core::testing {
// The APP0 (JFIF) segment of plain_jpeg().
Bytes jfif_segment();
// A minimal packet with one description holding the given inner text and
// extra attributes on the description's start tag.
std::string simple_packet(std::string_view desc_attrs, std::string_view inner, std::size_t padding = 0);
}  // namespace tvl_core::testing

namespace tvl_core::testing {
// Whether djpeg decodes both files to the same PPM bytes (false when either
// does not decode).
bool same_pixels(const Bytes& before, const Bytes& after);
}  // namespace tvl_core::testing
