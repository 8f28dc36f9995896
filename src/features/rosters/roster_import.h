// Reading a roster file (an xlsx, xlsm or xls workbook, or a tab- or
// comma-separated text file in UTF-8, UTF-16 or Windows-1252) into rows
// mapped onto the roster fields:
// roster_import_read, and the pure steps it is built from. Reads only; safe
// to call from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "contract/features/rosters/records.h"
#include "platform/workbook.h"

namespace tvl::commands::roster_import {

// ImportRow, SkippedRow (a record of a text file that could not be used; the
// rows around it are) and ImportResult are described records (records.h).

// The text of one workbook cell.
std::string cell_text(const platform::workbook::Cell& cell);
// The header key: lower-cased, only alphabetic and numeric characters left.
std::string header_key(std::string_view header);
// A jersey text cleaned of one leading "#" and surrounding parentheses.
std::optional<std::string> clean_jersey(std::optional<std::string> value);
// The header row and data rows mapped onto the roster fields.
ImportResult normalise(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& data,
                       std::string source_kind);

// `sheet` names the workbook sheet to read; without it the first visible
// sheet that holds data is read.
Result<ImportResult> read(const std::string& path, const std::optional<std::string>& sheet = std::nullopt);
Json to_json(const ImportResult& result);
// The answer of roster_import_read, the JSON of to_json(), written as text
// from the rows as they are freed (prewritten_json()): a roster's rows are
// never held as a tree of values besides. Refused when the text would pass
// 48 MiB (cells of escapes), as it is copied again on its way to the page.
Result<Json> write_answer_json(ImportResult&& result);

}  // namespace tvl::commands::roster_import

namespace tvl::commands {
void register_roster_import_commands(CommandTable& table);
}
