/*
 * Lists the photos of a folder, RAW ones included, leaving out hidden entries, and sorts them by
 * path component. Errors are not reported: a folder that cannot be opened gives an empty list, and
 * a walk that breaks off gives what was found so far.
 */
#include "features/blur/photo_walk.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "imaging/file_kind.h"

namespace tvl::features::blur {
namespace {

namespace fs = std::filesystem;

bool hidden_name(const fs::path& p) { return p.filename().native().starts_with('.'); }

bool is_photo(const std::string& text) {
  const auto kind = imaging::file_kind(text);
  return kind == imaging::FileKind::Raster || kind == imaging::FileKind::Raw;
}

// Empty parts are dropped, so "/a//b/" and "a/b" both give a and b.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = p.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? p.size() : slash;
    if (end > start) out.push_back(p.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

// Comparing by component keeps a folder's files together: "a/x" sorts before "a-b/x", while plain
// text order would reverse them because "-" comes before "/".
bool path_less(const std::string& a, const std::string& b) {
  const auto ca = components(a), cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<std::string> list_photos(const std::string& folder, Depth depth) {
  std::vector<std::string> out;
  const fs::path root(folder);
  // A folder whose own name begins with "." is skipped as a whole.
  if (hidden_name(root.has_filename() ? root : root.parent_path())) return out;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (depth == Depth::Direct) it.disable_recursion_pending();
    const fs::directory_entry& entry = *it;
    if (hidden_name(entry.path())) {
      // Without this, continue would skip the hidden folder's own entry but the walk would still
      // go down into it.
      it.disable_recursion_pending();
      continue;
    }
    std::error_code kind_ec;
    // Looks at the link and not its target, so a symbolic link to a photo is left out.
    const auto status = entry.symlink_status(kind_ec);
    if (kind_ec || !fs::is_regular_file(status)) continue;
    std::string text = entry.path().string();
    if (!text::is_valid_utf8(text) || !is_photo(text)) continue;
    out.push_back(std::move(text));
  }
  std::sort(out.begin(), out.end(), path_less);
  return out;
}

}  // namespace tvl::features::blur
