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

// How far a link below a root may lead: a folder the user chose or opened
// keeps links that stay inside it (a selects folder of links to its
// frames); the asset scope is no one's choice, so below its folders ($HOME)
// no link is followed at all.
enum class Links { StayInside, NotFollowed };

// True when `path` resolves inside one of `roots` by their rule. Links at
// or above a root are followed (a home folder on another disk); a link
// planted in a shared folder pointing at ~/.ssh is not.
bool resolves_inside(const std::string& path, const fs::path& real,
                     const std::vector<std::pair<std::string, Links>>& roots) {
  if (real == fs::path(path)) return true;
  for (const auto& [root, links] : roots) {
    std::error_code rec;
    const fs::path real_root = fs::weakly_canonical(root, rec);
    if (rec) continue;
    if (links == Links::StayInside && under(real.string(), real_root.string())) return true;
    const fs::path expected = path == root ? real_root : (real_root / fs::path(path).lexically_relative(root));
    if (expected.lexically_normal() == real) return true;
  }
  return false;
}

bool resolves_inside(const std::string& path, const std::vector<std::pair<std::string, Links>>& roots) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return !ec && resolves_inside(path, real, roots);
}

std::vector<std::pair<std::string, Links>> chosen(const std::vector<std::string>& roots) {
  std::vector<std::pair<std::string, Links>> out;
  for (const auto& r : roots) out.emplace_back(r, Links::StayInside);
  return out;
}

bool has_wildcard(std::string_view part) { return part.find_first_of("*?[{") != std::string_view::npos; }

}  // namespace

void PathGrants::Bounded::add(std::string item) {
  auto [it, added] = items.insert(std::move(item));
  if (!added) return;
  order.push_back(it);
  if (order.size() > kCap) {
    items.erase(order.front());
    order.pop_front();
  }
}

void PathGrants::allow_file(std::string path) {
  grants_.with_locked([&](Grants& g) { g.files.add(std::move(path)); });
}

void PathGrants::allow_tree(std::string folder) {
  folder = trimmed(std::move(folder));
  grants_.with_locked([&](Grants& g) { g.trees.add(std::move(folder)); });
}

void PathGrants::allow_read_tree(std::string folder) {
  folder = trimmed(std::move(folder));
  grants_.with_locked([&](Grants& g) { g.read_trees.add(std::move(folder)); });
}

std::vector<std::string> PathGrants::roots_of(const std::string& path, For use) const {
  std::vector<std::string> out;
  if (path.empty() || path[0] != '/' || has_dot_parts(path)) return out;
  const std::string whole = trimmed(path);
  grants_.with_locked([&](const Grants& g) {
    if (g.files.items.contains(path)) out.push_back(path);
    // The path itself and each folder above it, nearest first.
    for (std::string_view folder = whole;;) {
      if (auto t = g.trees.items.find(folder); t != g.trees.items.end()) out.push_back(*t);
      if (use == For::Read) {
        if (auto t = g.read_trees.items.find(folder); t != g.read_trees.items.end()) out.push_back(*t);
      }
      if (folder == "/") break;
      const auto slash = folder.rfind('/');
      folder = folder.substr(0, slash);
      while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
      if (folder.empty()) folder = "/";
    }
  });
  return out;
}

bool PathGrants::allows(const std::string& path) const { return !roots_of(path, For::Write).empty(); }

bool PathGrants::allows_read(const std::string& path) const { return !roots_of(path, For::Read).empty(); }

bool PathPolicy::in_scope(const std::string& path) const {
  const auto home = paths::home_dir();
  return scope_matches(patterns_, home ? home->string() : std::string(), path) || grants_.allows_read(path);
}

std::vector<std::string> PathPolicy::scope_roots_of(const std::string& path) const {
  const auto home_dir = paths::home_dir();
  const std::string home = home_dir ? home_dir->string() : std::string();
  std::vector<std::string> out;
  for (const auto& pattern : patterns_) {
    if (!scope_matches({pattern}, home, path)) continue;
    std::string expanded = pattern;
    if (expanded.rfind("$HOME", 0) == 0) expanded = home + expanded.substr(5);
    fs::path root("/");
    for (const auto& part : fs::path(expanded).relative_path()) {
      if (has_wildcard(part.string())) break;
      root /= part;
    }
    out.push_back(trimmed(root.string()));
  }
  return out;
}

bool PathPolicy::readable(const std::string& path) const {
  if (!in_scope(path)) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  return !ec && resolves_within(path, real.string());
}

bool PathPolicy::resolves_within(const std::string& path, const std::string& real) const {
  auto roots = chosen(grants_.roots_of(path, PathGrants::For::Read));
  const auto scope_roots = scope_roots_of(path);
  for (const auto& r : scope_roots) roots.emplace_back(r, Links::NotFollowed);
  if (resolves_inside(path, fs::path(real), roots)) return true;
  if (scope_roots.empty()) return false;
  // A link from the scope to a drive in the scope (a photo library on a
  // mounted disk) is followed; never one that leads into the home folder,
  // where the user's keys and settings are.
  const auto home_dir = paths::home_dir();
  const std::string home = home_dir ? home_dir->string() : std::string();
  std::error_code ec;
  const std::string real_home = home.empty() ? std::string() : fs::weakly_canonical(home, ec).string();
  if (home.empty() || ec || under(real, real_home)) return false;
  return scope_matches(patterns_, home, real);
}

bool PathPolicy::chosen_destination(const std::string& path) const {
  const auto roots = grants_.roots_of(path, PathGrants::For::Write);
  return !roots.empty() && resolves_inside(path, chosen(roots));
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
      if (!in_scope(path)) return Error(fmt::format("{} is outside the folders this program may read", path));
      if (!readable(path)) return Error(fmt::format("{} leads out of its folder through a link", path));
      break;
    case PathUse::Write: {
      if (exists && !S_ISREG(st.st_mode)) return Error(path + ": " + kNotRegularFile);
      const auto roots = grants_.roots_of(path, PathGrants::For::Write);
      if (roots.empty()) return Error(fmt::format("{} was not chosen in a save dialog", path));
      // The file itself is replaced, never written through; the folders on
      // the way to it must not lead out of the chosen one.
      const std::string folder = fs::path(path).parent_path().string();
      const bool chosen_file = std::find(roots.begin(), roots.end(), path) != roots.end();
      if (!chosen_file && !resolves_inside(folder, chosen(roots))) {
        return Error(fmt::format("{} leads out of the chosen folder through a link", path));
      }
      break;
    }
    case PathUse::Item:
      if (!in_scope(path)) return Error(fmt::format("{} is outside the folders this program may read", path));
      if (!readable(path)) return Error(fmt::format("{} leads out of its folder through a link", path));
      break;
    case PathUse::Folder: {
      // What is listed are its entries: the home folder itself, whose
      // pattern covers only what lies below it, is a folder in scope.
      const std::string entry = path == "/" ? "/entry" : path + "/entry";
      if (!in_scope(entry)) return Error(fmt::format("{} is outside the folders this program may read", path));
      if (!readable(entry)) return Error(fmt::format("{} leads out of its folder through a link", path));
      break;
    }
    case PathUse::UnscopedOpen:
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
  return CheckedPath(std::move(checked).value(), std::string(value));
}

Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use) {
  const auto value = TRY(call.req<std::string>(name));
  return check_path(call, name, value, use);
}

Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use, const FirstRefusals& first) {
  const auto value = TRY(call.req<std::string>(name));
  const fs::path given(value);
  if (!first.relative.empty() && !given.is_absolute()) return Error(std::string(first.relative));
  if (!first.data_folder.empty() && given.is_absolute()) {
    const auto data = paths::roaming_data_dir();
    if (data && under(trimmed(given.lexically_normal().string()), trimmed(data->lexically_normal().string()))) {
      return Error(std::string(first.data_folder));
    }
  }
  return check_path(call, name, value, use);
}

Result<std::optional<CheckedPath>> opt_path_arg(const Call& call, std::string_view name, PathUse use) {
  const auto value = TRY(call.opt<std::string>(name));
  if (!value) return std::optional<CheckedPath>{};
  return std::optional<CheckedPath>(TRY(check_path(call, name, *value, use)));
}

Result<std::vector<std::string>> check_path_list(const Call& call, std::string_view name,
                                                 const std::vector<std::string>& values, PathUse use) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(TRY(check_path(call, name, v, use)).str());
  return out;
}

Result<std::vector<std::string>> path_list_arg(const Call& call, std::string_view name, PathUse use) {
  return check_path_list(call, name, TRY(call.req<std::vector<std::string>>(name)), use);
}

Result<std::optional<std::vector<std::string>>> opt_path_list_arg(const Call& call, std::string_view name,
                                                                  PathUse use) {
  const auto values = TRY(call.opt<std::vector<std::string>>(name));
  if (!values) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>(TRY(check_path_list(call, name, *values, use)));
}

}  // namespace tvl::platform
