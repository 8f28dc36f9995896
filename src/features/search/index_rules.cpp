/*
 * Text rules that the indexer, the store and the searches must apply alike. Tags enter through
 * row_from_tags, which builds the stored row; photo_of and view_of then narrow that row to what is
 * answered. The folder helpers compare bytes and rest on one form of a folder, its trailing
 * slashes removed, so that "/a" and "/a/" mean the same folder.
 */
#include "features/search/index_rules.h"

#include "base/unicode.h"
#include "contract/features/search/records.h"
#include "features/metadata/photo_index_store.h"

namespace tvl::features::search {
namespace {

constexpr std::string_view kMaxCodePoint = "\xF4\x8F\xBF\xBF";  // U+10FFFF

constexpr std::array<std::string_view, 9> kSystemTrees = {"/usr",  "/etc", "/var", "/opt", "/boot",
                                                          "/proc", "/sys", "/dev", "/run"};
constexpr std::array<std::string_view, 3> kHomeTrees = {"/.cache", "/.config", "/.local"};

// The character after the tree must be a slash, so "/opt/x" matches "/opt" but "/optics" does not.
// The size test keeps the index within the text.
bool at_or_below(std::string_view path, std::string_view tree) {
  return path == tree || (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<std::string> index_tag_list() {
  std::vector<std::string> tags(kIndexTags.begin(), kIndexTags.end());
  for (std::string_view iptc : kIptcFallbacks)
    if (!iptc.empty()) tags.emplace_back(iptc);
  return tags;
}

// Leaves row.change at zeros: the caller sets it from the stamp it took before the read. A row
// stored without it would count as stale on each later run.
IndexRow row_from_tags(std::string path, const std::unordered_map<std::string, std::string>& tags, std::int64_t mtime,
                       std::int64_t file_size, std::optional<std::int64_t> capture_at) {
  IndexRow row;
  row.file_path = std::move(path);
  row.mtime = mtime;
  row.file_size = file_size;
  row.capture_at = capture_at;
  const auto value = [&](std::string_view tag) -> std::optional<std::string> {
    if (tag.empty()) return std::nullopt;
    auto it = tags.find(std::string(tag));
    return it == tags.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Position i must mean the same field in raw, kIndexTags and kIptcFallbacks. Persons, at 0, has
  // an empty fallback, which value() answers as absent; keywords, at 1, is the one field merged
  // with the flag set.
  for (std::size_t i = 0; i < row.text.raw.size(); ++i)
    row.text.raw[i] = db::merged_twins(value(kIndexTags[i]), value(kIptcFallbacks[i]), i == 1);
  auto preserved = tags.find(std::string(kIndexTags[5]));
  if (preserved != tags.end()) row.preserved_name_lc = unicode::to_lower(unicode::trim_white_space(preserved->second));
  return row;
}

std::int64_t mtime_seconds(std::int64_t seconds) { return seconds < 0 ? 0 : seconds; }

// "/a/b.jpg" and "/a/b.jpg/" both give "b.jpg". A text of slashes only has no component left after
// trimming and is returned unchanged.
std::string file_name_of(std::string_view path) {
  const std::string_view trimmed = without_trailing_slashes(path);
  const auto slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  return name.empty() ? std::string(path) : std::string(name);
}

IndexedPhoto photo_of(const IndexRow& row) {
  return IndexedPhoto{row.file_path, row.mtime, row.file_size, row.capture_at, row.text};
}

IndexedPhotoView view_of(const IndexedPhoto& photo) {
  return IndexedPhotoView{
      .file_path = photo.file_path,
      .file_name = file_name_of(photo.file_path),
      .mtime = photo.mtime,
      .file_size = photo.file_size,
      .capture_at = photo.capture_at,
      .persons = photo.text.raw[0],
      .keywords = photo.text.raw[1],
      .title = photo.text.raw[2],
      .headline = photo.text.raw[3],
      .description = photo.text.raw[4],
  };
}

Json to_json(const IndexedPhoto& photo) { return to_json(view_of(photo)); }

std::string folder_prefix(std::string_view folder) { return std::string(without_trailing_slashes(folder)) + "/"; }

std::string range_upper(std::string_view prefix) { return std::string(prefix) + std::string(kMaxCodePoint); }

bool lies_under(std::string_view path, std::string_view prefix) {
  return path.size() > prefix.size() && path.starts_with(prefix);
}

// For the prefix "/a/", "/a/c.jpg" leaves "c.jpg" and passes, while "/a/b/c.jpg" leaves "b/c.jpg",
// whose slash shows a subfolder.
bool lies_directly_in(std::string_view path, std::string_view prefix) {
  return lies_under(path, prefix) && path.substr(prefix.size()).find('/') == std::string_view::npos;
}

bool nested_under(std::string_view inner, std::string_view outer) {
  const std::string_view base = without_trailing_slashes(outer);
  // The size comparison comes first because it makes inner[base.size()] valid; it also keeps a
  // root from being nested in itself. An outer of "/" trims to "", so any longer path that starts
  // with a slash lies below it.
  return base.size() < inner.size() && inner.starts_with(base) && inner[base.size()] == '/';
}

std::string normalize_root_text(std::string_view root) { return std::string(without_trailing_slashes(root)); }

bool is_indexable_root(std::string_view root, const std::optional<std::string>& home) {
  // Linux paths are case-sensitive: "/USR" is not "/usr", so no case folding.
  const std::string r = normalize_root_text(root);
  if (r.empty() || r == "/home" || r == "/root") return false;
  if (home) {
    const std::string h = normalize_root_text(*home);
    // A home made of slashes only trims to "" and is ignored; otherwise the trees would be tested
    // as "/.cache" and so on, at the top of the file system.
    if (!h.empty()) {
      if (r == h) return false;
      for (std::string_view tree : kHomeTrees)
        if (at_or_below(r, h + std::string(tree))) return false;
    }
  }
  for (std::string_view tree : kSystemTrees)
    if (at_or_below(r, tree)) return false;
  return true;
}

}  // namespace tvl::features::search
