/*
 * Walks a path's "/"-separated pieces in one shared helper, which serves both the piece list and
 * the rebuild without dots, and checks text for CR, LF and NUL.
 */
#include "ftp/remote_path.h"

#include <algorithm>

namespace tvl::ftp {

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

namespace {
template <typename F>
void for_each_piece(std::string_view path, F&& f) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty()) f(piece);
    start = end + 1;
  }
}
}  // namespace

std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> out;
  for_each_piece(path, [&](std::string_view p) {
    if (p != "." && p != "..") out.emplace_back(p);
  });
  return out;
}

// A ".." is dropped, not resolved against its parent: "/a/../b/" becomes "/a/b/".
std::string drop_dot_pieces(std::string_view path) {
  bool dotted = false;
  for_each_piece(path, [&](std::string_view p) { dotted = dotted || p == "." || p == ".."; });
  if (!dotted) return std::string(path);
  std::string out = path.starts_with('/') ? "/" : "";
  bool first = true;
  for (const auto& p : path_pieces(path)) {
    if (!first) out += '/';
    out += p;
    first = false;
  }
  // A relative path left with no pieces, such as "../", stays empty instead of turning into the
  // root "/".
  if (path.ends_with('/') && !out.empty() && !out.ends_with('/')) out += '/';
  return out;
}

}  // namespace tvl::ftp
