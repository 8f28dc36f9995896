// Remote folder and file names as both transports treat them: "." and ".."
// pieces are dropped so that a name cannot climb above the folder it is
// resolved against, and names that would break a protocol line are refused.
// Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tvl::ftp {

// True when `text` holds CR, LF or NUL, which would end an FTP command line.
bool has_line_break_or_nul(std::string_view text);

// The non-empty pieces between "/" separators, "." and ".." left out.
std::vector<std::string> path_pieces(std::string_view path);

// `path` unchanged when it has no "." or ".." piece; otherwise rebuilt from
// its pieces, keeping a leading "/" (and a trailing one).
std::string drop_dot_pieces(std::string_view path);

}  // namespace tvl::ftp
