// The walk up a folder's parents by which folder bindings and folder
// template defaults are inherited. Paths are exact text keys; parents
// follow POSIX rules: `/` is the only separator, repeated and trailing
// separators count as one, a `.` component after the first is skipped, `..`
// is an ordinary component, and the root has no parent. Pure, any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::db {

// The parent of `path` with its text as written (the root keeps its `/`);
// nothing for the root or the empty text; "" for a relative path of one
// component.
std::optional<std::string> parent_folder(std::string_view path);

// True when the two texts name the same components (`a//b/.` and `a/b`).
bool same_components(std::string_view a, std::string_view b);

// What a lookup tells the walk: keep going up, or stop with an answer.
template <typename T>
using WalkStep = std::optional<T>;

// Looks up `path` itself, then each parent in turn, stopping at the first
// lookup that answers; never looks up the empty text. A folder n levels
// below its root costs at most n + 1 lookups. `lookup` gets the path and
// whether it is the folder itself (false for an ancestor).
template <typename T>
Result<std::optional<T>> walk_up(std::string_view path,
                                 const std::function<Result<WalkStep<T>>(const std::string&, bool)>& lookup) {
  std::string current(path);
  if (auto own = TRY(lookup(current, true))) return own;
  for (;;) {
    auto parent = parent_folder(current);
    if (!parent || parent->empty() || same_components(*parent, current)) return std::optional<T>{};
    if (auto found = TRY(lookup(*parent, false))) return found;
    current = std::move(*parent);
  }
}

}  // namespace tvl::db
