// Files that this process generates for ExifTool (its Perl configuration and
// the argument files) live in one private folder: created with mode 0700
// under the system temporary folder on first use, with an owner file the
// process holds locked while it runs, removed when the program
// ends, however it ends short of a kill (see base/process_end.h). Each file
// is created exclusively (O_EXCL | O_NOFOLLOW, mode 0600), so nothing another
// user placed there in advance is ever written or read. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tvl::exif {

// The private folder; fails when it cannot be created.
Result<std::filesystem::path> private_dir();

// Removes the folders under `base` that runs of this program made and left
// when they were killed: this user's 0700 folders named like ours whose
// owner file no running process holds locked (or, from before that file,
// that no one changed for an hour). Answers how many went. Called once by the
// first private_dir of a run.
std::size_t sweep_left_behind(const std::filesystem::path& base);

// Creates `name` in the private folder with `content`, written in one go and
// closed. A file of that name already there is replaced only by unlinking it
// first (never opened). A partial file is removed on failure.
Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view content);

}  // namespace tvl::exif
