#include "features/rosters/folder_walk.h"

#include <vector>

namespace tvl::db {
namespace {

// Components without empty ones and without `.` after the first; the root
// counts as a component of its own.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    pos = end + 1;
  }
  return out;
}

}  // namespace

bool same_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string> parent_folder(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  // End of the text once trailing separators and skipped `.` components
  // are gone. Only a relative path's first component can be a kept `.`.
  auto trim = [&](std::size_t end) {
    for (;;) {
      while (end > 0 && path[end - 1] == '/') --end;
      if (end == 0) return end;
      std::size_t start = path.rfind('/', end - 1);
      start = start == std::string_view::npos ? 0 : start + 1;
      if (path.substr(start, end - start) == "." && start != 0) {
        end = start;
        continue;
      }
      return end;
    }
  };
  std::size_t end = trim(path.size());
  if (end == 0) return std::nullopt;  // the empty text or the root
  std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return std::string();  // one relative component
  std::size_t parent_end = trim(slash);
  if (parent_end == 0) return absolute ? std::optional<std::string>("/") : std::string();
  return std::string(path.substr(0, parent_end));
}

}  // namespace tvl::db
