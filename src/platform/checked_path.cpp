#include "platform/checked_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/context.h"
#include "platform/open_file.h"
#include "platform/paths.h"
#include "platform/private_paths.h"

namespace tvl::platform {
namespace fs = std::filesystem;
namespace {

bool under(const std::string& path, const std::string& tree) {
  return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                          (tree == "/" || path[tree.size()] == '/'));
}

std::string trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool has_dot_parts(const std::string& path) {
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t j = path.find('/', i + 1);
    const std::string part = path.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
    if (part == "." || part == "..") return true;
    if (j == std::string::npos) break;
    i = j;
  }
  return false;
}

}  // namespace

void PathGrants::allow_file(std::string path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

void PathGrants::allow_tree(std::string folder) {
  folder = trimmed(std::move(folder));
  std::lock_guard lock(mutex_);
  if (std::find(trees_.begin(), trees_.end(), folder) == trees_.end()) trees_.push_back(std::move(folder));
}

bool PathGrants::allows(const std::string& path) const {
  if (path.empty() || path[0] != '/' || has_dot_parts(path)) return false;
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), path) != files_.end()) return true;
  return std::any_of(trees_.begin(), trees_.end(), [&](const std::string& t) { return under(path, t); });
}

bool PathPolicy::in_scope(const std::string& path) const {
  const auto home = paths::home_dir();
  return scope_matches(patterns_, home ? home->string() : std::string(), path) || grants_.allows(path);
}

bool PathPolicy::readable(const std::string& path) const {
  if (!in_scope(path)) return false;
  std::error_code ec;
  const std::string real = fs::weakly_canonical(path, ec).string();
  return ec || real == path || in_scope(real);
}

Result<std::string> PathPolicy::check(std::string_view raw, PathUse use) const {
  if (raw.find('\0') != std::string_view::npos) return Error("the path contains a NUL character");
  if (raw.empty() || raw[0] != '/') return Error(fmt::format("not an absolute path: {}", raw));
  const std::string path = trimmed(fs::path(raw).lexically_normal().string());
  for (const char* system : {"/proc", "/sys", "/dev"}) {
    if (under(path, system)) return Error(fmt::format("a system folder is not open to commands: {}", path));
  }
  if (is_private_path(path)) return Error(fmt::format("{} is one of this program's own files", path));
  if (use == PathUse::Move && is_or_contains_private_path(path)) {
    return Error(fmt::format("{} holds this program's own files and cannot be moved, renamed or trashed", path));
  }
  struct stat st {};
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  switch (use) {
    case PathUse::Read:
    case PathUse::Move:
      // stat(2) does not open, so a FIFO is told without waiting on it.
      if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return Error(path + ": " + kNotRegularFile);
      }
      if (!readable(path)) return Error(fmt::format("{} is outside the folders this program may read", path));
      break;
    case PathUse::Write:
      if (exists && !S_ISREG(st.st_mode)) return Error(path + ": " + kNotRegularFile);
      if (!grants_.allows(path)) return Error(fmt::format("{} was not chosen in a save dialog", path));
      break;
    case PathUse::Folder:
    case PathUse::Item:
      break;
  }
  return path;
}

Result<CheckedPath> check_path(const Call& call, std::string_view name, std::string_view value, PathUse use) {
  const PathPolicy* policy = TRY(call.state<PathPolicy>("paths"));
  auto checked = policy->check(value, use);
  if (!checked) {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", Call::camel_key(name), call.command(),
                             checked.error().message()));
  }
  return CheckedPath(std::move(checked).value());
}

Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use) {
  const auto value = TRY(call.req<std::string>(name));
  return check_path(call, name, value, use);
}

Result<std::optional<CheckedPath>> opt_path_arg(const Call& call, std::string_view name, PathUse use) {
  const auto value = TRY(call.opt<std::string>(name));
  if (!value) return std::optional<CheckedPath>{};
  return std::optional<CheckedPath>(TRY(check_path(call, name, *value, use)));
}

Result<std::vector<std::string>> path_list_arg(const Call& call, std::string_view name, PathUse use) {
  const auto values = TRY(call.req<std::vector<std::string>>(name));
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(TRY(check_path(call, name, v, use)).str());
  return out;
}

}  // namespace tvl::platform
