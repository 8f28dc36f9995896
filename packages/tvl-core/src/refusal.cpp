/*
 * Maps refusal codes to fixed, lowercase, hyphenated names through a single switch that keeps no
 * state.
 */
#include "tvl_core/refusal.h"

namespace tvl_core {

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them. The switch has no default branch, which lets compilers that check enum switches warn when
// a new code has no case here. A value that matches no case falls out of the switch and gets the
// text after it, so the result is never empty.
std::string_view code_text(RefusalCode code) {
  switch (code) {
    case RefusalCode::EmptyFields:
      return "empty-fields";
    case RefusalCode::NotJpeg:
      return "not-jpeg";
    case RefusalCode::WalkError:
      return "walk-error";
    case RefusalCode::MultipleXmp:
      return "multiple-xmp";
    case RefusalCode::MultipleApp13:
      return "multiple-app13";
    case RefusalCode::ExistingApp13:
      return "existing-app13";
    case RefusalCode::ExtendedXmp:
      return "extended-xmp";
    case RefusalCode::XmpNotUtf8:
      return "xmp-not-utf8";
    case RefusalCode::PacketTooBig:
      return "packet-too-big";
    case RefusalCode::UnmappedTag:
      return "unmapped-tag";
    case RefusalCode::XmpStructure:
      return "xmp-structure";
    case RefusalCode::XmpMultipleDescriptions:
      return "xmp-multiple-descriptions";
    case RefusalCode::XmpConflict:
      return "xmp-conflict";
    case RefusalCode::XmpNsMismatch:
      return "xmp-ns-mismatch";
    case RefusalCode::XmpStruct:
      return "xmp-struct";
    case RefusalCode::XmpAttrSyntax:
      return "xmp-attr-syntax";
    case RefusalCode::XmpNestedDescription:
      return "xmp-nested-description";
    case RefusalCode::IimCharset:
      return "iim-charset";
    case RefusalCode::PsirHeader:
      return "psir-header";
    case RefusalCode::PsirParse:
      return "psir-parse";
    case RefusalCode::IimParse:
      return "iim-parse";
    case RefusalCode::IimExtended:
      return "iim-extended";
    case RefusalCode::IfdOffset:
      return "ifd-offset";
    case RefusalCode::IfdBounds:
      return "ifd-bounds";
    case RefusalCode::SubifdPointer:
      return "subifd-pointer";
    case RefusalCode::FieldNotUtf8:
      return "field-not-utf8";
    case RefusalCode::FieldControlChar:
      return "field-control-char";
  }
  return "unknown";
}

}  // namespace tvl_core
