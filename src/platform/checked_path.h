// The one path type of command arguments. A path from the page is outside
// input: it is read through path_arg(), which applies one rule set before a
// command touches the file system:
//   - no NUL (never truncated) and an absolute path;
//   - the path is resolved (every link of its existing part followed, the
//     rest kept by name) and both the path as typed and what it leads to
//     are checked: a link into /proc, /sys or /dev is refused like the
//     folder itself, whether it names a folder or a file, at any depth;
//   - never the program's own data, state, configuration or cache folders,
//     by name and by identity (device and inode, so hard links and bind
//     mounts are refused as well), and for a move, rename or trash never
//     a folder above them either;
//   - an existing file to read or write must be a regular file;
//   - reads lie inside the asset scope or what the user picked in a dialog,
//     dropped onto the window or opened in Browse, and never leave the
//     folder that admits them through a link: a grant is kept as the folder
//     it led to when it was given, and the resolved path must lie inside
//     it (or be the one it names below a scope folder's resolved path), so
//     a link re-pointed after the grant opens nothing new;
//   - writes go only where the user chose in a dialog (the save dialog's
//     answer for that one path, or a folder the user picked), by the same
//     link rule; opening a folder in Browse is no choice to write there.
// PathPolicy is shared state (registered by the setup hook and by the test
// harness); it and its grants are thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"
#include "base/guarded.h"

namespace tvl::platform {

// What a command does with the path it is given.
// Every use but the last keeps to the asset scope and what the user chose
// or opened; the last is the one way in for a folder the user opens.
enum class PathUse {
  Read,    // reads the file (or the files of the folder) it names
  Write,   // creates or replaces the file it names
  Folder,  // lists, scans or names a folder: its entries must be readable
  Item,    // names an item to show, compare or key a record by, without
           // reading it (it may be gone): the read rules, any file type
  Move,    // moves, renames or trashes the item it names: read rules, and
           // never a folder that holds a private folder ($HOME, ~/.local)
  // A folder anywhere outside the private and system ones, for the commands
  // through which the user reaches and opens one (the navigator's listing,
  // opening it in Browse, the in-page picker's answer), which grant it, and
  // ahead of the stronger rule of a chosen destination. Never for a command
  // that reads what a folder holds on the page's say.
  UnscopedOpen,
};

// `path` (absolute) with every link of its existing part followed and the
// rest kept by name; nothing when it cannot be resolved (a folder on the
// way that cannot be searched, a loop of links).
std::optional<std::string> resolved_path(const std::string& path);

// True when `path` is /proc, /sys or /dev or lies below one of them.
bool in_system_folder(const std::string& path);

// The files and folders the user chose or opened during this run, each kept
// as what it resolved to when it was granted. A folder admits everything
// below it. Each kind is a bounded set: a lookup costs the resolution of
// the path and its depth times log n, a grant the resolution and log n, and
// past the cap the earliest grant of that kind gives way, so hand-overs of
// many paths never make later ones or the checks slower.
class PathGrants {
 public:
  // Chosen in a dialog (or dropped): read, written, taken as a destination.
  // Each grants the resolved path; false, granting nothing, when the path
  // is not absolute, cannot be resolved or leads into a system folder.
  bool allow_file(std::string path);
  bool allow_tree(std::string folder);
  // Opened to look at (a folder listed in Browse): read only.
  bool allow_read_tree(std::string folder);
  // True when `path` (absolute, without "." or ".." parts) resolves to what
  // was chosen: it may be written or used as a destination.
  bool allows(const std::string& path) const;
  // True when `path` resolves to what was chosen or opened: it may be read.
  bool allows_read(const std::string& path) const;
  // The grants that admit the resolved path `real` (as resolved_path()
  // gives it) for reading (files equal to it, folders above it), or for
  // writing only the chosen ones.
  enum class For { Read, Write };
  std::vector<std::string> roots_of(const std::string& real, For use) const;

  // Grants kept of each kind at most.
  static constexpr std::size_t kCap = 100000;

 private:
  struct Bounded {
    std::set<std::string, std::less<>> items;
    std::deque<std::set<std::string, std::less<>>::const_iterator> order;  // earliest first
    void add(std::string item);
  };
  struct Grants {
    Bounded files;
    Bounded trees;
    Bounded read_trees;
  };
  bool grant(std::string path, Bounded Grants::*kind);
  Guarded<Grants> grants_;
};

class PathPolicy {
 public:
  // `scope_patterns` as in the application context ("$HOME/**/*", …).
  explicit PathPolicy(std::vector<std::string> scope_patterns) : patterns_(std::move(scope_patterns)) {}

  PathGrants& grants() { return grants_; }
  const PathGrants& grants() const { return grants_; }

  // True when `path` (absolute, normalised) resolves outside the system
  // folders and inside a granted folder, or lies in the asset scope and
  // resolves inside a folder that admits it (no link below that folder
  // leads elsewhere).
  bool readable(const std::string& path) const;
  // The rule of readable() for a file already opened: `real` is where the
  // opened descriptor lies.
  bool resolves_within(const std::string& path, const std::string& real) const;

  // True when the folder `path` (absolute, normalised) was chosen and
  // resolves inside the folder chosen (a destination to write into).
  bool chosen_destination(const std::string& path) const;

  // The checked, lexically normalised path, or the refusal with its reason.
  Result<std::string> check(std::string_view path, PathUse use) const;
  // The same, with what the path resolved to when it was checked.
  struct Checked {
    std::string path;  // lexically normalised, the names as given
    std::string real;  // resolved_path() of it
  };
  Result<Checked> check_resolved(std::string_view path, PathUse use) const;

 private:
  // `path` by name lies in the asset scope or below a grant: a refusal of
  // it is one of a link leading out.
  bool in_scope_by_name(const std::string& path) const;
  // The read rule for `path` resolved to `real`; the refusal names `shown`.
  Status check_read(const std::string& shown, const std::string& path, const std::string& real) const;
  // The literal folders of the scope's patterns that match `path` ($HOME
  // for "$HOME/**/*").
  std::vector<std::string> scope_roots_of(const std::string& path) const;

  std::vector<std::string> patterns_;
  PathGrants grants_;
};

// A path that passed the policy for its use.
class CheckedPath {
 public:
  const std::string& str() const { return path_; }
  operator const std::string&() const { return path_; }  // NOLINT: a checked path is used as its text
  // The text as the caller sent it, for messages and answers that echo it.
  const std::string& given() const { return given_; }
  // What the path resolved to when it was checked: a file opened by its
  // name must turn out to be this one (read_whole_checked_file).
  const std::string& real() const { return real_; }

 private:
  friend Result<CheckedPath> check_path(const Call&, std::string_view, std::string_view, PathUse);
  CheckedPath(std::string path, std::string real, std::string given)
      : path_(std::move(path)), real_(std::move(real)), given_(std::move(given)) {}
  std::string path_;
  std::string real_;
  std::string given_;
};

// Checks `value`, the argument `name` of `call`, against the registered
// policy; the refusal names the argument's key.
Result<CheckedPath> check_path(const Call& call, std::string_view name, std::string_view value, PathUse use);

// `values`, the list argument `name`, each checked; for a handler whose use
// of the paths depends on its other arguments.
Result<std::vector<std::string>> check_path_list(const Call& call, std::string_view name,
                                                 const std::vector<std::string>& values, PathUse use);

// Required argument `name` read as a checked path.
Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use);
// What a command says in its own words before the rules, which refuse the
// same paths without saying why: a relative path, and the program's data
// folder or a path inside it. An empty text leaves that case to the rules.
struct FirstRefusals {
  std::string_view relative;
  std::string_view data_folder;
};
Result<CheckedPath> path_arg(const Call& call, std::string_view name, PathUse use, const FirstRefusals& first);
// Optional argument: absent when missing or null.
Result<std::optional<CheckedPath>> opt_path_arg(const Call& call, std::string_view name, PathUse use);
// A list of paths, each checked; the texts are those of the checked paths.
Result<std::vector<std::string>> path_list_arg(const Call& call, std::string_view name, PathUse use);
// Optional list: absent when missing or null.
Result<std::optional<std::vector<std::string>>> opt_path_list_arg(const Call& call, std::string_view name, PathUse use);

}  // namespace tvl::platform
