// Files that this process generates for ExifTool (its Perl configuration and
// the argument files) live in one private folder: created with mode 0700
// under the system temporary folder on first use, removed when the program
// ends, however it ends short of a kill (see base/process_end.h). Each file
// is created exclusively (O_EXCL | O_NOFOLLOW, mode 0600), so nothing another
// user placed there in advance is ever written or read. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tvl::exif {

// The private folder; fails when it cannot be created.
Result<std::filesystem::path> private_dir();

// Creates `name` in the private folder with `content`, written in one go and
// closed. A file of that name already there is replaced only by unlinking it
// first (never opened). A partial file is removed on failure.
Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view content);

}  // namespace tvl::exif
