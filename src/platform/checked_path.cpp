/*
 * Turns the raw path text of a command's argument into a path that passed the rules of its use, or
 * into a refusal with its reason. The argument readers end in check_path(), which takes the shared
 * PathPolicy from the call and runs check_resolved(). That normalises the text, follows its links
 * and tests both forms, first against system and private folders, then by use: reads against scope
 * patterns and grants, writes against the chosen grants alone. Grants are stored resolved behind a
 * lock and looked up as text, so a lookup must be given a resolved path to be an answer about
 * access.
 */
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

// Compares whole names, not just leading text: for the tree "/home/a", "/home/a/x" passes, but
// "/home/ab" fails because the character at index 7 is "b". "/" is a case of its own, as its slash
// is already part of the prefix. `tree` must carry no trailing slash.
bool under(const std::string& path, const std::string& tree) {
  return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                          (tree == "/" || path[tree.size()] == '/'));
}

// Paths are compared as text and used as set keys, so "/a/" and "/a" must become one spelling. The
// size test keeps a lone "/" from turning into an empty string.
std::string trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

constexpr const char* kSystemFolders[] = {"/proc", "/sys", "/dev"};

// `i` stands on the slash before the part under test, so the first character is skipped unread. In
// "/a/../b" the parts are cut at 1 ("a") and at 3 (".."), which ends the search. A name such as
// "..a" is no dot part.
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

// True when `path` resolves to `real` by the rule of the scope's own
// folders: links at or above a scope folder are followed (a home folder on
// another disk), none below it (a link planted in a shared folder pointing
// at ~/.ssh).
bool resolves_below_scope(const std::string& path, const std::string& real, const std::vector<std::string>& roots) {
  if (real == path) return true;
  for (const auto& root : roots) {
    const auto real_root = resolved_path(root);
    if (!real_root) continue;
    // With the root /home/u leading to /disk/u, /home/u/a/b must resolve to /disk/u/a/b; a link at
    // "a" gives something else and fails. The root itself is taken apart because its relative path
    // is ".", and joining that would normalise to "/disk/u/", which is not equal to "/disk/u".
    const fs::path expected =
        path == root ? fs::path(*real_root) : (fs::path(*real_root) / fs::path(path).lexically_relative(root));
    if (expected.lexically_normal() == fs::path(real)) return true;
  }
  return false;
}

bool has_wildcard(std::string_view part) { return part.find_first_of("*?[{") != std::string_view::npos; }

}  // namespace

std::optional<std::string> resolved_path(const std::string& path) {
  // A relative path would be resolved against the process's current folder, so it is refused
  // before the file system is asked.
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  return trimmed(real.string());
}

bool in_system_folder(const std::string& path) {
  return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                     [&](const char* system) { return under(path, system); });
}

// A repeated item returns early, so `order` holds one iterator per item and a second grant does
// not make the first one younger. Set iterators survive other insertions and erasures, which is
// what lets the deque keep them. The erase must come before pop_front(), as it needs the iterator
// stored there.
void PathGrants::Bounded::add(std::string item) {
  auto [it, added] = items.insert(std::move(item));
  if (!added) return;
  order.push_back(it);
  if (order.size() > kCap) {
    items.erase(order.front());
    order.pop_front();
  }
}

// A grant is kept as what it leads to now: a link re-pointed later
// changes nothing it admits, and a link into a system folder admits nothing.
bool PathGrants::grant(std::string path, Bounded Grants::*kind) {
  // Resolved before the lock is taken, so a slow disk does not hold up the checks of other
  // threads.
  auto real = resolved_path(path);
  if (!real || in_system_folder(*real)) return false;
  grants_.with_locked([&](Grants& g) { (g.*kind).add(std::move(*real)); });
  return true;
}

bool PathGrants::allow_file(std::string path) { return grant(std::move(path), &Grants::files); }

bool PathGrants::allow_tree(std::string folder) { return grant(std::move(folder), &Grants::trees); }

bool PathGrants::allow_read_tree(std::string folder) { return grant(std::move(folder), &Grants::read_trees); }

std::vector<std::string> PathGrants::roots_of(const std::string& real, For use) const {
  std::vector<std::string> out;
  // The walk below climbs by text alone: "/a/../b" would reach "/a" and be admitted by a grant of
  // it, so dot parts get no grants at all.
  if (real.empty() || real[0] != '/' || has_dot_parts(real)) return out;
  const std::string whole = trimmed(real);
  grants_.with_locked([&](const Grants& g) {
    if (g.files.items.contains(whole)) out.push_back(whole);
    // The path itself and each folder above it, nearest first.
    for (std::string_view folder = whole;;) {
      // `folder` is a view into `whole`, shortened from its end: /home/u/x, /home/u, /home, then
      // "/". The sets compare with std::less<>, so the view is looked up without building a
      // string.
      if (auto t = g.trees.items.find(folder); t != g.trees.items.end()) out.push_back(*t);
      if (use == For::Read) {
        if (auto t = g.read_trees.items.find(folder); t != g.read_trees.items.end()) out.push_back(*t);
      }
      if (folder == "/") break;
      const auto slash = folder.rfind('/');
      folder = folder.substr(0, slash);
      while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
      // Cutting "/home" at its only slash leaves nothing; this turns it into the root, which is
      // looked up once before the loop ends.
      if (folder.empty()) folder = "/";
    }
  });
  return out;
}

bool PathGrants::allows(const std::string& path) const {
  // Tested on the path as given, since resolving would remove the dot parts and hide them.
  if (has_dot_parts(path)) return false;
  const auto real = resolved_path(path);
  return real && !roots_of(*real, For::Write).empty();
}

bool PathGrants::allows_read(const std::string& path) const {
  if (has_dot_parts(path)) return false;
  const auto real = resolved_path(path);
  return real && !roots_of(*real, For::Read).empty();
}

bool PathPolicy::in_scope_by_name(const std::string& path) const {
  const auto home = paths::home_dir();
  return scope_matches(patterns_, home ? home->string() : std::string(), path) ||
         !grants_.roots_of(path, PathGrants::For::Read).empty();
}

std::vector<std::string> PathPolicy::scope_roots_of(const std::string& path) const {
  const auto home_dir = paths::home_dir();
  const std::string home = home_dir ? home_dir->string() : std::string();
  std::vector<std::string> out;
  for (const auto& pattern : patterns_) {
    // Patterns are matched one at a time, because only those that match this path may lend it
    // their root.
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
  const auto real = resolved_path(path);
  return real && resolves_within(path, *real);
}

bool PathPolicy::resolves_within(const std::string& path, const std::string& real) const {
  if (in_system_folder(real)) return false;
  // Grants are asked about the resolved path only, so a link from anywhere into a granted folder
  // is readable. The scope rules further down start from the name instead.
  if (!grants_.roots_of(real, PathGrants::For::Read).empty()) return true;
  const auto home_dir = paths::home_dir();
  const std::string home = home_dir ? home_dir->string() : std::string();
  if (!scope_matches(patterns_, home, path)) return false;
  if (resolves_below_scope(path, real, scope_roots_of(path))) return true;
  // A link from the scope to a drive in the scope (a photo library on a
  // mounted disk) is followed; never one that leads into the home folder,
  // where the user's keys and settings are.
  const auto real_home = home.empty() ? std::nullopt : resolved_path(home);
  // When the home folder is unknown or cannot be resolved, it cannot be told whether the link
  // leads into it, so the answer is no.
  if (!real_home || under(real, *real_home)) return false;
  return scope_matches(patterns_, home, real);
}

bool PathPolicy::chosen_destination(const std::string& path) const { return grants_.allows(path); }

Result<std::string> PathPolicy::check(std::string_view raw, PathUse use) const {
  return TRY(check_resolved(raw, use)).path;
}

Result<PathPolicy::Checked> PathPolicy::check_resolved(std::string_view raw, PathUse use) const {
  // System calls end a path at the first NUL, so the kernel would see a shorter path than the one
  // checked here.
  if (raw.find('\0') != std::string_view::npos) return Error("the path contains a NUL character");
  if (raw.empty() || raw[0] != '/') return Error(fmt::format("not an absolute path: {}", raw));
  // ".." is taken away by text, before links are followed: "/a/link/../b" becomes "/a/b". The
  // result is also what the caller gets back, so the path checked and the path used are the same
  // text.
  const std::string path = trimmed(fs::path(raw).lexically_normal().string());
  if (in_system_folder(path)) return Error(fmt::format("a system folder is not open to commands: {}", path));
  const auto resolved = resolved_path(path);
  if (!resolved) return Error(fmt::format("{} cannot be resolved: a folder on the way cannot be searched", path));
  const std::string& real = *resolved;
  if (in_system_folder(real)) {
    return Error(
        fmt::format("{} leads through a link into a system folder, which is not open to commands: {}", path, real));
  }
  if (is_private_path(path, real)) return Error(fmt::format("{} is one of this program's own files", path));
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
      // Regular files, folders and paths that stat cannot reach go on to the read rule.
      [[fallthrough]];
    case PathUse::Item:
      TRY(check_read(path, path, real));
      break;
    case PathUse::Write: {
      // `st` comes from lstat, so a link as the last part is refused even when it leads to a
      // regular file. A missing file passes, as the write will create it.
      if (exists && !S_ISREG(st.st_mode)) return Error(path + ": " + kNotRegularFile);
      // The file itself is replaced, never written through (it is no link,
      // above); the folders on the way to it must not lead out of the
      // chosen one.
      if (grants_.roots_of(real, PathGrants::For::Write).empty()) {
        // Only chooses the wording. With /home/u/out chosen and /home/u/out/l a link to /etc,
        // writing /home/u/out/l/f resolves to /etc/f: no grant holds that, but one holds the name.
        if (!grants_.roots_of(path, PathGrants::For::Write).empty()) {
          return Error(fmt::format("{} leads out of the chosen folder through a link", path));
        }
        return Error(fmt::format("{} was not chosen in a save dialog", path));
      }
      break;
    }
    case PathUse::Folder: {
      // What is listed are its entries: the home folder itself, whose
      // pattern covers only what lies below it, is a folder in scope.
      const auto entry = [](const std::string& folder) { return folder == "/" ? "/entry" : folder + "/entry"; };
      TRY(check_read(path, entry(path), entry(real)));
      break;
    }
    case PathUse::UnscopedOpen:
      break;
  }
  return Checked{path, real};
}

Status PathPolicy::check_read(const std::string& shown, const std::string& path, const std::string& real) const {
  if (resolves_within(path, real)) return {};
  // Access is already refused here; the test by name only decides which reason is given.
  if (in_scope_by_name(path)) return Error(fmt::format("{} leads out of its folder through a link", shown));
  return Error(fmt::format("{} is outside the folders this program may read", shown));
}

// The one place that can build a CheckedPath from texts, as its constructor is private and this
// function its friend.
Result<CheckedPath> check_path(const Call& call, std::string_view name, std::string_view value, PathUse use) {
  const PathPolicy* policy = TRY(call.state<PathPolicy>("paths"));
  auto checked = policy->check_resolved(value, use);
  if (!checked) {
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", Call::camel_key(name), call.command(),
                             checked.error().message()));
  }
  return CheckedPath(std::move(checked->path), std::move(checked->real), std::string(value));
}

Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use) {
  const auto value = TRY(call.req<std::string>(name));
  return check_path(call, name, value, use);
}

Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use, const FirstRefusals& first) {
  const auto value = TRY(call.req<std::string>(name));
  const fs::path given(value);
  // Must run before check_path(), whose general refusal would otherwise hide the command's own
  // text. An empty value counts as relative too.
  if (!first.relative.empty() && !given.is_absolute()) return Error(std::string(first.relative));
  if (!first.data_folder.empty() && given.is_absolute()) {
    const auto data = paths::roaming_data_dir();
    // Compared by name only; a link that leads into the data folder is left to check_path().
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

// The first refused path fails the whole list. Otherwise the answer keeps the order and any
// duplicates, and an empty list gives an empty list.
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
  // An absent list stays distinct from an empty one, which comes back as a present list without
  // items.
  if (!values) return std::optional<std::vector<std::string>>{};
  return std::optional<std::vector<std::string>>(TRY(check_path_list(call, name, *values, use)));
}

}  // namespace tvl::platform
