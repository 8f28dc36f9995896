// Names in a folder: the stem and extension of a name, a free name beside
// taken ones (letter suffixes A … ALK), and which files of one frame share
// a voice memo or a sidecar. Pure look-ups on the file system, callable
// from any thread; an entry that cannot be read counts as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::features::fileops {

// The refusal of a new name holding a NUL, which the system would cut there.
inline constexpr std::string_view kNulInName = "a name cannot contain a NUL character";

// Split at the last dot unless it is the first character: IMG_1.CR3 gives
// {"IMG_1", ".CR3"}, ".hidden" gives {".hidden", ""}.
struct NameParts {
  std::string stem;
  std::string ext;  // with its dot; empty without one
};
NameParts split_name(const std::string& name);

// True when nothing can be read at `path` (not following a link).
bool is_free(const std::filesystem::path& path);

// Renames without ever replacing an entry that appeared meanwhile; fails
// with the system's text.
Status rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// `folder`/`name` when free, else the first free name with a letter suffix
// after the stem; `changed` tells a suffixed name. None when the name and
// all 999 suffixed names are taken.
struct FreeName {
  std::filesystem::path path;
  bool changed = false;
};
std::optional<FreeName> free_name_in(const std::filesystem::path& folder, const std::string& name);

// A photo of a kind that owns a voice memo: RAW, or jpg, jpe, jpeg, jfif,
// heic, heif.
bool is_memo_photo_kind(const std::string& path);

// The other photos of memo-owning kinds with the same stem in the folder.
std::vector<std::filesystem::path> stem_siblings(const std::filesystem::path& photo);

// Whether the photo's memo also belongs to a sibling not in `batch` (paths
// lower-cased); with an empty set, whether any sibling exists.
bool memo_shared_outside(const std::filesystem::path& photo, const std::set<std::string>& batch);

// Whether a RAW photo of the same frame stays behind (not in `going`,
// lower-cased paths); with an empty set, whether one exists at all.
bool raw_partner_stays(const std::filesystem::path& path, const std::set<std::string>& going);

// The sidecars that may go with a RAW file: its existing sidecar
// candidates, less the shared stem sidecar while another RAW file of the
// frame stays.
std::vector<std::filesystem::path> trashable_sidecars(const std::filesystem::path& raw,
                                                      const std::set<std::string>& going);

// The lower-cased path texts of `paths` (full Unicode lower-casing).
std::set<std::string> lowered_set(const std::vector<std::string>& paths);

}  // namespace tvl::features::fileops
