/*
 * Runs stat on another thread through call_within, with the path copied into the lambda so that a
 * late call never reads the caller's string; no answer in time counts as no folder.
 */
#include "platform/folder_probe.h"

#include <sys/stat.h>

#include "base/abandonable.h"

namespace tvl::platform {

bool folder_exists_within(const std::string& path, std::chrono::milliseconds limit) {
  const auto answer = call_within(std::chrono::steady_clock::now() + limit, [path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  });
  return answer.value_or(false);
}

}  // namespace tvl::platform
