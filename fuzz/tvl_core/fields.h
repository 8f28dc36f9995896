// Field lists the fuzz targets choose from by the first input byte: plain
// text, lists, blanks, dates, contact fields and an unmapped tag.
#pragma once

#include <cstdint>
#include <vector>

#include "tvl_core/field.h"

namespace tvl_core::fuzz {

inline const std::vector<WriteField>& field_set(std::uint8_t selector) {
  static const std::vector<std::vector<WriteField>> kSets{
      {{"XMP-dc:Title", "Title & <more>", false}},
      {{"XMP-dc:Subject", "a, b, , c", true}, {"XMP-dc:Description", "caption \xC3\xA9", false}},
      {{"XMP-dc:Title", "", false}, {"XMP-photoshop:City", " ", false}},
      {{"XMP-photoshop:DateCreated", "2024:05:01 10:00:00", false}, {"XMP-xmpRights:Marked", "yes", false}},
      {{"XMP-iptcCore:CreatorCity", "Oslo", false}, {"XMP-iptcCore:CreatorWorkEmail", "", false}},
      {{"XMP-iptcCore:Location", "Here", false},
       {"XMP-iptcCore:CreatorCountry", "NO", false},
       {"XMP-dc:Creator", "A, B", true}},
      {{"XMP-other:Thing", "", false}, {"XMP-iptcCore:Scene", "x", false}},
      {{"XMP-photoshop:Category", "Sports", false},
       {"XMP-dc:Rights", "(c)", false},
       {"XMP-Tarnsvale:CardFolder", "DCIM", false}},
  };
  return kSets[selector % kSets.size()];
}

}  // namespace tvl_core::fuzz
