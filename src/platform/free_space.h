// The free space of a disk and the one text that says a disk is full, so
// that every writer names the same disk in the same words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tvl::platform {

// "900 KB", "50.0 MB", "1.5 GB".
std::string size_text(std::uint64_t bytes);
// " (50.0 MB free)".
std::string free_space_suffix(std::uint64_t bytes);

// Bytes this user may still write on the file system holding `folder`
// (quotas and reserved blocks honoured); nothing when it cannot be asked.
std::optional<std::uint64_t> free_bytes_in(const std::filesystem::path& folder);

// "the disk holding {folder} is full (50.0 MB free)", without the figure when
// there is none.
std::string disk_full_text(const std::filesystem::path& folder, std::optional<std::uint64_t> free);

}  // namespace tvl::platform
