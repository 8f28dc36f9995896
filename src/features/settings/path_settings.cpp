#include "features/settings/path_settings.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/checked_path.h"
#include "platform/private_paths.h"

namespace tvl::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHoldsPrivate = "holds this program's own folders";

// The folder's identity, when it can be read.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

const PathSetting* path_setting(std::string_view key) {
  for (const auto& s : kPathSettings) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

bool is_or_holds_private_folder(const fs::path& folder) {
  if (platform::is_private_path(folder)) return true;
  const auto target = identity(folder);
  for (const auto& priv : platform::private_folders()) {
    std::error_code ec;
    const auto real = fs::weakly_canonical(priv, ec);
    // Every folder above a private one, by identity so that a link or a
    // second mount of one of them counts too.
    for (fs::path up = ec ? priv.lexically_normal() : real; !up.empty(); up = up.parent_path()) {
      if (target && identity(up) == target) return true;
      if (up == up.root_path()) break;
    }
  }
  return false;
}

Result<fs::path> check_stored_folder(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) return Error("the path contains a NUL character");
  if (value.empty() || value[0] != '/') return Error(fmt::format("not an absolute path: {}", value));
  const fs::path path = fs::path(value).lexically_normal();
  if (is_or_holds_private_folder(path)) return Error(fmt::format("{}: {}", path.string(), kHoldsPrivate));
  return path;
}

Result<std::string> check_path_setting(const Call& call, const PathSetting& setting, std::string_view value) {
  const auto checked = TRY(platform::check_path(
      call, "value", value, setting.use == FolderUse::Write ? platform::PathUse::Folder : platform::PathUse::Read));
  auto refuse = [&](std::string_view why) {
    return Error(fmt::format("invalid args `value` for command `{}`: {} {}", call.command(), checked.str(), why));
  };
  std::error_code ec;
  if (!fs::is_directory(checked.str(), ec)) return refuse("is not a folder");
  if (is_or_holds_private_folder(checked.str())) return refuse(kHoldsPrivate);
  if (setting.use == FolderUse::Write) {
    const auto* policy = TRY(call.state<platform::PathPolicy>("paths"));
    if (!policy->grants().allows(checked.str())) return refuse("was not chosen as a folder in a dialog");
  }
  return checked.str();
}

}  // namespace tvl::commands
