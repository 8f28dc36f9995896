/*
 * Looks up folder settings and checks their values, once when written and again when read back.
 * Both checks refuse private folders, but only check_path_setting needs a call, whose state holds
 * the dialog choices.
 */
#include "features/settings/path_settings.h"

#include <fmt/format.h>

#include "platform/checked_path.h"
#include "platform/private_paths.h"

namespace tvl::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHoldsPrivate = "holds this program's own folders";

}  // namespace

// The match is exact, and the pointer leads into a constant table, so it stays valid for the whole
// run.
const PathSetting* path_setting(std::string_view key) {
  for (const auto& s : kPathSettings) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

Result<fs::path> check_stored_folder(std::string_view value) {
  // C path functions stop at a NUL, so they would see a shorter path than the one checked.
  if (value.find('\0') != std::string_view::npos) return Error("the path contains a NUL character");
  if (value.empty() || value[0] != '/') return Error(fmt::format("not an absolute path: {}", value));
  // Normalised before the private check, so "/a/../b" is judged as "/b"; this works on the text
  // alone and resolves no links.
  const fs::path path = fs::path(value).lexically_normal();
  if (platform::is_or_contains_private_path(path)) return Error(fmt::format("{}: {}", path.string(), kHoldsPrivate));
  return path;
}

Result<std::string> check_path_setting(const Call& call, const PathSetting& setting, std::string_view value) {
  // A folder to write into must have been chosen, the stronger rule, checked
  // below with its own refusal.
  const auto checked = TRY(platform::check_path(
      call, "value", value,
      setting.use == FolderUse::Write ? platform::PathUse::UnscopedOpen : platform::PathUse::Read));
  auto refuse = [&](std::string_view why) {
    return Error(fmt::format("invalid args `value` for command `{}`: {} {}", call.command(), checked.str(), why));
  };
  // With an error code the test doesn't throw: a path that can't be examined is refused as not a
  // folder.
  std::error_code ec;
  if (!fs::is_directory(checked.str(), ec)) return refuse("is not a folder");
  if (platform::is_or_contains_private_path(checked.str())) return refuse(kHoldsPrivate);
  if (setting.use == FolderUse::Write) {
    const auto* policy = TRY(call.state<platform::PathPolicy>("paths"));
    if (!policy->chosen_destination(checked.str())) return refuse("was not chosen as a folder in a dialog");
  }
  return checked.str();
}

}  // namespace tvl::commands
