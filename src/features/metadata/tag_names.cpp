/*
 * Checks tag names by shape, and names to be written also against ExifTool's file-property
 * refusals, stopping at the first bad one; an empty list passes.
 */
#include "features/metadata/tag_names.h"

#include "exif/exiftool.h"

namespace tvl::commands {
namespace {

bool word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool is_plain_tag_name(std::string_view tag) {
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == tag.size()) return false;
  if (!word_char(tag.front()) || tag.front() == '-' || tag.front() == '_') return false;
  // Only the first colon is exempt, so "IPTC:Keywords" passes while "XMP:dc:Title" fails at its
  // second colon.
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (i != colon && !word_char(tag[i])) return false;
  return true;
}

Status check_tag_names(std::span<const std::string> tags) {
  for (const auto& t : tags)
    if (!is_plain_tag_name(t)) return Error("invalid tag name: " + t);
  return {};
}

Status check_field_tags(std::span<const exif::WriteField> fields) {
  for (const auto& f : fields) {
    // The shape check comes first, so file_tag_refusal only sees plain names.
    if (!is_plain_tag_name(f.tag)) return Error("invalid tag name: " + f.tag);
    if (auto refusal = exif::write::file_tag_refusal(f.tag)) return Error(std::move(*refusal));
  }
  return {};
}

}  // namespace tvl::commands
