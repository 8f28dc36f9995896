#include "platform/chosen_folder.h"

#include <fmt/format.h>

namespace tvl::platform {

Result<CheckedPath> chosen_folder_arg(const Call& call, std::string_view name) {
  // Being chosen is the stronger rule, and its refusal the clearer one: the
  // scope is left to it.
  auto checked = TRY(path_arg(call, name, PathUse::UnscopedOpen));
  const auto* policy = TRY(call.state<PathPolicy>("paths"));
  if (!policy->chosen_destination(checked.str())) {
    return Error(fmt::format("invalid args `{}` for command `{}`: {} was not chosen as a destination folder",
                             Call::camel_key(name), call.command(), checked.str()));
  }
  return checked;
}

}  // namespace tvl::platform
