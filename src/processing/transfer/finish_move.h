// The last step of a move: the card file is removed only while its copy
// holds the same bytes, so a copy that was cut short, changed or replaced
// never costs the original. Thread-safe; every call owns its descriptors.
#pragma once

#include <filesystem>

namespace tvl::processing::transfer {

enum class SourceRemoval {
  Removed,      // the source was removed and its folder synced
  AlreadyGone,  // nothing is left at the source
  Differs,      // the copy is missing or holds other bytes: the source stays
  Failed,       // the removal failed (a write-protected card): the source stays
};

SourceRemoval remove_moved_source(const std::filesystem::path& source, const std::filesystem::path& copy);

}  // namespace tvl::processing::transfer
