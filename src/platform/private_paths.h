// The program's own folders (data, state, configuration with the vault key,
// cache) and the one way to create a private file in them (folders:
// paths::ensure_private_dir). Commands
// and the asset route refuse these by identity (device and inode), so a hard
// link or a bind mount of one of them elsewhere is refused as well.
// Lookups of the environment and the file system; thread-safe.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

// The private folders of this environment that can be named.
std::vector<std::filesystem::path> private_folders();

// The program's caches inside its private folders (thumbnails, previews,
// derivatives): what they hold can be made again and may be served to the
// page, so their files are not among the protected ones below.
std::vector<std::filesystem::path> cache_folders();

// True when the existing file or folder `path` is, or lies inside, one of the
// private folders: by its name, by the identity of it or any of its parent
// folders, and for a file with several links by the identity of the files in
// the private folders.
bool is_private_path(const std::filesystem::path& path);
// The same for a path resolved already (`real`: its links followed, as
// resolved_path() gives it), which is not resolved again.
bool is_private_path(const std::filesystem::path& path, const std::filesystem::path& real);

// True when `path` is private (is_private_path) or is a folder that holds
// a private folder at any depth ($HOME, ~/.local, ~/.config, …): moving,
// renaming or trashing such a folder would take the program's own files
// with it. Checked by name and by identity (a link to $HOME counts too).
bool is_or_contains_private_path(const std::filesystem::path& path);

// True when the opened file `st` is one of the protected files (every file
// of the private folders outside the caches) under another name (a hard
// link), whatever its path says. A cache file with two names of its own
// (a re-keyed thumbnail) is not one.
bool is_private_identity(const struct stat& st);

// Opens (creating when missing) the private file `path` with `flags`
// (O_WRONLY | O_APPEND, …) and leaves it 0600, never through a symbolic link.
Result<UniqueFd> open_private_file(const std::filesystem::path& path, int flags);

}  // namespace tvl::platform
