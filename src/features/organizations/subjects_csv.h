// The subject CSV file: export of a scope's people with their Record ID, and
// the import that previews the edits made in a spreadsheet and applies them.
// The import only updates existing people, matched by Record ID; it applies
// a file only when every check of the preview passes.
#pragma once

#include <array>
#include <string_view>

#include "base/dispatch.h"

namespace tvl::commands {

inline constexpr std::array<std::string_view, 9> kSubjectCsvColumns = {
    "record_id",     "person_id", "display_name", "grade_or_year", "team_or_group",
    "jersey_number", "position",  "reference",    "is_staff"};

void register_subjects_csv_commands(CommandTable& table);

}  // namespace tvl::commands
