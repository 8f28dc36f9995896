// Per-user folders of the application, mapped onto the XDG base directories.
// Pure lookups of the environment; only ensure_private_dir() creates a folder.
#pragma once

#include <filesystem>
#include <optional>

namespace tvl::paths {

inline constexpr const char* kAppIdentifier = "com.tarnsvale.local";

// The user's home folder ($HOME).
std::optional<std::filesystem::path> home_dir();
// Roaming application data: $XDG_DATA_HOME (else ~/.local/share) / identifier.
std::optional<std::filesystem::path> roaming_data_dir();
// Local application data: $XDG_STATE_HOME (else ~/.local/state) / identifier.
std::optional<std::filesystem::path> local_data_dir();

// The native log: "logs/desktop.log" in the local data folder. Creates nothing.
std::optional<std::filesystem::path> log_file_path();
// Configuration: $XDG_CONFIG_HOME (else ~/.config) / identifier.
std::optional<std::filesystem::path> config_dir();
// Cache: $XDG_CACHE_HOME (else ~/.cache) / identifier.
std::optional<std::filesystem::path> cache_dir();

// Creates `dir` (and missing parents) and leaves `dir` itself readable by its
// owner only (0700), whatever the umask; an existing folder is tightened.
// Fails only when the folder cannot be made.
bool ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tvl::paths
