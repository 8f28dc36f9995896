// A quick reader for manifests in the shape this writer gives them. Every
// backup reads the lists of the one before it, and the general JSON parser
// takes most of an unchanged backup's time on a mirror of thousands of
// previews. The scan reads only plain JSON: one object of scalar members and
// the two file lists, strings without escapes, integers without fractions.
// On such a text it answers what manifest_from_json answers for the parsed
// document; on any other text (escapes, a member it does not know as a
// list, a repeated key, a malformed row) it answers nothing, and the caller
// reads the text in full. Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "features/backup/backup_files.h"

namespace tvl::features::backup {

std::optional<BackupManifest> scan_manifest(std::string_view text);

}  // namespace tvl::features::backup
