// Moving, renaming, creating and trashing folders. A move or rename is one
// rename of the directory entry on its volume, after which every record
// keyed under the folder follows (folder_rekey.h); when the records cannot
// follow even on a second try the folder goes back and the operation is
// refused, so no record is orphaned. Blocking; any thread.
#pragma once

#include <string>

#include "base/error.h"
#include "db/pool.h"

namespace tvl::features::fileops {

Result<std::string> folder_move(db::DbPool& pool, const std::string& path, const std::string& dest_parent);
Result<std::string> folder_rename(db::DbPool& pool, const std::string& path, const std::string& new_name);
Result<std::string> folder_create(const std::string& parent, const std::string& name);
Status folder_trash(const std::string& path);

}  // namespace tvl::features::fileops
