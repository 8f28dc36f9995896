// The photos of one folder as the focus check and the calibration lab list
// them: plain files whose path is valid UTF-8 and whose kind is raster or
// RAW, names beginning with "." skipped (a folder so named is not entered,
// the walked folder itself included), links neither followed nor taken,
// unreadable entries skipped. Sorted by path, component by component as
// bytes. Blocking; any thread.
#pragma once

#include <string>
#include <vector>

namespace tvl::features::blur {

enum class Depth { Direct, Tree };

std::vector<std::string> list_photos(const std::string& folder, Depth depth);

// Path order, each component compared as bytes (a prefix first).
bool path_less(const std::string& a, const std::string& b);

}  // namespace tvl::features::blur
