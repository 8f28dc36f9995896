/*
 * Looks up the path's own entry without following links, so a dangling link counts as present.
 */
#include "face/local/model_files.h"

#include <system_error>

namespace tvl::face::local::loader {

bool model_file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

}  // namespace tvl::face::local::loader
