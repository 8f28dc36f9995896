/*
 * Moves, renames, creates and trashes folders on disk. Moving and renaming both check their
 * arguments, choose a free target and end in move_with_records, which renames the folder and then
 * carries the photo records in the database over to the new path. Creating and trashing work on
 * the disk alone. Every operation first makes sure that the folder it is given exists.
 */
#include "features/fileops/folder_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/logging.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "features/fileops/folder_rekey.h"
#include "features/fileops/names.h"
#include "features/fileops/trash.h"

namespace tvl::features::fileops {
namespace {

namespace fs = std::filesystem;

// Follows links, and answers false for any stat failure, so an unreadable path is reported like a
// missing one.
bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The trimmed name, or the refusal of the folder-name rule.
Result<std::string> folder_name(const std::string& raw, std::string_view empty_text) {
  // Trimmed before the tests, so "  Trip " becomes "Trip" and a name of spaces alone counts as
  // empty.
  std::string name = unicode::trim_white_space(raw);
  if (name.empty()) return Error(std::string(empty_text));
  if (name.find_first_of("/\\") != std::string::npos) return Error("folder name cannot contain slashes");
  // The system calls take C strings, which end at the first NUL; without this test the folder
  // would get a shorter name than the one asked for.
  if (name.find('\0') != std::string::npos) return Error(std::string(kNulInName));
  if (name == "." || name == "..") return Error("folder name cannot be '.' or '..'");
  return name;
}

// Compared component by component: separators, "." and a trailing "/" do
// not count, letter case does.
fs::path normal(const std::string& path) {
  auto p = fs::path(path).lexically_normal();
  // "/a/b/" has an empty last component after normalising, so its parent, "/a/b", is the folder
  // meant. The root stays as it is, having no name to lose.
  if (p.has_filename() || p == p.root_path()) return p;
  return p.parent_path();
}

// True when outer is a leading part of inner. Whole components are compared, so "/photos/2024" is
// not inside "/photos/20" although its text begins with it.
bool inside_or_same(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Renames, then carries the records; puts the folder back when they cannot
// follow.
Result<std::string> move_with_records(db::DbPool& pool, const std::string& path, const fs::path& target,
                                      std::string_view failed_text) {
  // The disk goes first, because undoing a rename is simple; the records are touched only once the
  // folder really is at its new place.
  if (auto moved = rename_noreplace(path, target); !moved) {
    return Error(fmt::format("{}: {}", failed_text, moved.error().message()));
  }
  const std::string target_text = target.string();
  auto rekeyed = rekey_folder_and_log(pool, path, target_text);
  if (rekeyed) return target_text;
  // If the way back fails too, the folder stays at the target while its records still name the old
  // path, so the error gives the new location.
  if (auto back = rename_noreplace(target, path); !back) {
    const std::string err = back.error().message();
    logging::error(kProcessingTarget, "folder move: could not put {} back at {}: {}", target_text, path, err);
    return Error(fmt::format(
        "the folder is now at {}, but its photos' records could not follow ({}) and it could not be moved back: {}",
        target_text, rekeyed.error().message(), err));
  }
  return Error(fmt::format("the photos' records could not follow the folder, so it was left where it was: {}",
                           rekeyed.error().message()));
}

}  // namespace

// Keeps the folder's name, or adds a number when that name is taken, and answers the path it ended
// up at.
Result<std::string> folder_move(db::DbPool& pool, const std::string& path, const std::string& dest_parent) {
  if (!is_dir(path)) return Error("not a directory: " + path);
  if (!is_dir(dest_parent)) return Error("destination is not a directory: " + dest_parent);
  const fs::path from = normal(path);
  const fs::path dest = normal(dest_parent);
  // The root has no name to carry along, and ".." would not name the folder itself.
  if (!from.has_filename() || from.filename() == "..") return Error("folder has no name");
  if (from.has_parent_path() && from.parent_path() == dest) return Error("already in that folder");
  // Tested on the normalised paths: moving "/p/a" to "/p/a/b" or to "/p/a" itself stops here.
  if (inside_or_same(dest, from)) return Error("can't move a folder into itself or a subfolder of itself");
  const std::string name = from.filename().string();
  fs::path target = dest / name;
  if (!is_free(target)) {
    bool found = false;
    // Tries "Trip-1", "Trip-2" and so on up to "Trip-999", and stops at the first free one.
    for (int n = 1; n <= 999 && !found; ++n) {
      target = dest / fmt::format("{}-{}", name, n);
      found = is_free(target);
    }
    if (!found) return Error(fmt::format("couldn't find a free name for {} at the destination", name));
  }
  return move_with_records(pool, path, target, "move failed");
}

// Unlike a move, a taken name is refused rather than numbered, because the user chose this very
// name.
Result<std::string> folder_rename(db::DbPool& pool, const std::string& path, const std::string& new_name) {
  if (!is_dir(path)) return Error("not a directory: " + path);
  const auto name = TRY(folder_name(new_name, "new name is required"));
  const fs::path from = normal(path);
  // A bare relative name such as "Trip" has no parent part either and is refused along with the
  // root.
  if (!from.has_parent_path() || from == from.root_path()) return Error("folder has no parent");
  const fs::path target = from.parent_path() / name;
  if (!is_free(target)) return Error(fmt::format("a file or folder named {} already exists here", name));
  return move_with_records(pool, path, target, "rename failed");
}

Result<std::string> folder_create(const std::string& parent, const std::string& name_arg) {
  if (!is_dir(parent)) return Error("parent is not a directory: " + parent);
  const auto name = TRY(folder_name(name_arg, "folder name is required"));
  const fs::path target = fs::path(parent) / name;
  if (!is_free(target)) return Error(fmt::format("a file or folder named {} already exists here", name));
  // mkdir itself fails if something took the name since the check above, so an existing folder is
  // never answered as new. The mode is narrowed by the process umask.
  if (::mkdir(target.c_str(), 0777) != 0) return Error("create_dir failed: " + os_error_text(errno));
  return target.string();
}

Status folder_trash(const std::string& path) {
  // Refuses a plain file, so this command removes folders only.
  if (!is_dir(path)) return Error("not a directory: " + path);
  if (auto st = trash_item(path); !st) return Error("trash failed: " + st.error().message());
  return {};
}

}  // namespace tvl::features::fileops
