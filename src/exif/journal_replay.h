// Replaying the write journals that killed writers left (write_journal.h):
// at start-up every journal of the private folder, and before a folder's
// photos are read or written the ones owed to that folder. Nothing found in
// a photo folder itself is replayed, except a journal that an older version
// left there (".tvl-journal.<pid>.<n>") which the private folder's record of
// that version proves to be the program's own; that happens at start-up
// only. Never fails: a photo that cannot be brought back is logged and its
// journal kept for the next attempt. Thread-safe; replays run one at a time.
#pragma once

#include <filesystem>
#include <string_view>

namespace tvl::exif::journal {

// The journals older versions wrote beside the photos.
inline constexpr std::string_view kLegacyPrefix = ".tvl-journal.";

// Start-up: every owed journal, before the first page is served.
void replay_owed();

// The journals of the private folder written for `folder`; cheap when
// nothing is owed.
void replay_owed_for(const std::filesystem::path& folder);

}  // namespace tvl::exif::journal
