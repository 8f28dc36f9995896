// A generated RAW file with a JPEG preview and an XMP sidecar beside it that
// gives a title and orientation 8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exif_writer.h"
#include "fixtures.h"

namespace tvl::processing::render::test {

inline std::filesystem::path raw_with_sidecar(const std::filesystem::path& dir,
                                              const std::vector<std::uint8_t>& preview, std::string_view title) {
  const auto raw = dir / "frame.nef";
  imaging::test::write_bytes(raw, imaging::test::tiff_with_preview(preview, 1));
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/' tiff:Orientation='8'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
      std::string(title) +
      "</rdf:li></rdf:Alt></dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  imaging::test::write_bytes(dir / "frame.xmp", std::vector<std::uint8_t>(xmp.begin(), xmp.end()));
  return raw;
}

}  // namespace tvl::processing::render::test
