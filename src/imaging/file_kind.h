// File kinds by extension: the one rule that every decoder, scan and writer
// shares. Looks at the path text alone and never touches the disk; pure
// functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tvl::imaging {

enum class FileKind { Raster, Raw, Other };

// The text after the last '.' of the whole path text, with only the ASCII
// capitals folded to lower case; the whole folded text when there is no '.'.
std::string lower_extension(std::string_view path_text);

FileKind file_kind(std::string_view path_text);
bool is_raster(std::string_view path_text);
// A JPEG by its extension: jpg, jpe, jpeg or jfif.
bool is_jpeg(std::string_view path_text);
// Formats shown only through a preview embedded in the file.
bool is_preview_only(std::string_view path_text);

}  // namespace tvl::imaging
