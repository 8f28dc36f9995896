// The re-render of a recorded send: each delivered file rebuilt into a
// local folder from the send's recipe (rendered again, or copied byte for
// byte when the recipe changes nothing), without contacting a server.
// Output names are the recorded remote names, refused when they would leave
// the folder; a name already written in this run gets "-2", "-3", ...; each
// file is written to a temporary name and renamed into place, so a failed
// file leaves nothing half-written. Blocking; touches no database.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "features/delivery/records.h"

namespace tvl::features::delivery {

struct RerenderedFile {
  std::string source_path;
  std::optional<std::string> written_path, error;
};

// A recipe of a version newer than this program writes: refused, naming the
// version, since its files cannot be made the same way here.
Status refuse_newer_recipe(std::uint32_t version);

Result<std::vector<RerenderedFile>> rerender_send(const SendRecipe& recipe, const std::filesystem::path& out_dir,
                                                  const std::optional<std::string>& exiftool);

}  // namespace tvl::features::delivery
