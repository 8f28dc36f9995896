// A folder argument that a command writes into (a copy or ingest
// destination): besides the checks of path_arg, the user must have chosen
// it as a destination in a dialog (a granted folder).
#pragma once

#include <string_view>

#include "platform/checked_path.h"

namespace tvl::platform {

Result<CheckedPath> chosen_folder_arg(const Call& call, std::string_view name);

}  // namespace tvl::platform
