// Opening a file that outside input names: the final component is never
// followed when it is a symbolic link, the open never waits on a FIFO or a
// device, and the descriptor is checked with fstat before anything is read,
// so a listing or a reader cannot be held forever by what a folder holds.
// Thread-safe; each call owns its descriptor.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

// The text of a refusal of a file that is not a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";
inline constexpr const char* kSymbolicLink = "a symbolic link is not followed";
inline constexpr const char* kChangedSinceChecked =
    "the file is not the one that was checked: a link on its way was re-pointed";

// Whether the final component may be a symbolic link: only for the system's
// own files (/etc/os-release is one), never for a name from outside.
enum class FinalLink { Refused, Followed };

// Opens `path` read-only with O_NOFOLLOW | O_NONBLOCK, refuses anything but a
// regular file (kNotRegularFile, kSymbolicLink; other failures carry the
// system's text, without the path) and clears O_NONBLOCK again. `st`, when given, receives the descriptor's
// status. errno is left at the failing call's value (0 for a non-regular
// file).
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* st = nullptr,
                                   FinalLink links = FinalLink::Refused);

// "/proc/self/fd/<n>": a name of the opened file itself, for libraries that
// open by name only.
std::string fd_path(const UniqueFd& fd);

// Where the opened file lies now (what fd_path() links to), or nothing.
std::optional<std::string> real_path_of(const UniqueFd& fd);

}  // namespace tvl::platform
