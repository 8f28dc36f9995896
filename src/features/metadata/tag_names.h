// The one rule for tag names that commands accept from the interface before
// they reach ExifTool's command line: "Group:Tag", each part of ASCII
// letters, digits, "_" and "-", the group starting with a letter or digit.
// Nothing else can be read as an option, a redirection or a wildcard.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "exif/write_records.h"

namespace tvl::commands {

bool is_plain_tag_name(std::string_view tag);
// "invalid tag name: {}" for the first name that is not plain.
Status check_tag_names(std::span<const std::string> tags);
// The same for tags to be written, which also refuses the tags that are
// properties of the file (exif::write::file_tag_refusal).
Status check_field_tags(std::span<const exif::WriteField> fields);

}  // namespace tvl::commands
