// What a restore keeps of the stored paths of the catalog it stages: the
// saved-copies folders, watermark images and watch folders of destinations,
// the images of watermark presets, and the folder settings (phone uploads,
// previews, face models). A stored path is data, not a choice: it is kept
// only when it passes the check it passed when the user chose it, with the
// choices of this run, so a folder that is not the program's own counts as
// chosen only once the user picks it again. Everything else is cleared,
// each with a sentence for the restore's summary.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::db {
class Connection;
}
namespace tvl::platform {
class PathPolicy;
}

namespace tvl::features::backup {

// Clears, in the staged catalog `c`, every stored path that `policy` (null:
// nothing chosen) does not admit for its use; one sentence per path cleared,
// as "The saved-copies folder of destination Lions FTP pointed outside your
// folders and was cleared".
Result<std::vector<std::string>> clear_unchosen_paths(db::Connection& c, const platform::PathPolicy* policy);

}  // namespace tvl::features::backup
