/*
 * Picks the media type from the text after the last dot of the file name, and falls back to
 * application/octet-stream for whatever it does not list.
 */
#include "cloud/content_type.h"

#include <string>

#include "base/text.h"

namespace tvl::cloud::transfer {

std::string_view content_type_for(std::string_view path) {
  // Cutting at the last slash first keeps a folder's dot out of the search: "a.b/photo" has no
  // extension.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // No extension: no dot, a leading dot only (".profile") or a trailing one.
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return "application/octet-stream";
  }
  const std::string_view raw = name.substr(dot + 1);
  if (!text::is_valid_utf8(raw)) return "application/octet-stream";
  // Lower-cased, so "IMG.JPG" gives image/jpeg.
  const std::string ext = text::ascii_lower(raw);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "heic" || ext == "heif") return "image/heic";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  return "application/octet-stream";
}

}  // namespace tvl::cloud::transfer
