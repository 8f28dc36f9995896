// File kinds by extension: the one rule that every decoder, scan and writer
// shares. Looks at the path text alone and never touches the disk; pure
// functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// RAW+JPEG pairs: a RAW file and the JPEG or HEIF files of its stem (case
// folded) in the same folder make one photo. These are the files that can
// be members of one.
bool is_pair_member(std::string_view path_text);
// How many photos the file paths make, each pair (with a RAW among its
// members) counting once; a path given twice counts once.
std::size_t photo_count(const std::vector<std::string>& paths);

}  // namespace tvl::imaging
