// Writing an export table (an optional header row and rows of texts) to an
// xlsx workbook or a tab-separated file: rosters_export_xlsx and
// rosters_export_tsv. The destination is replaced atomically, so a failed
// export leaves an earlier file as it was.
#pragma once

#include <string>
#include <vector>

#include "base/dispatch.h"

namespace tvl::commands::roster_export {

using Table = std::vector<std::vector<std::string>>;

// The bytes of the tab-separated file.
std::string tsv_bytes(const std::vector<std::string>& header, const Table& rows);
// Writes the xlsx workbook; fails with the texts users see.
Status write_xlsx(const std::string& path, const std::vector<std::string>& header, const Table& rows);
Status write_tsv(const std::string& path, const std::vector<std::string>& header, const Table& rows);

}  // namespace tvl::commands::roster_export

namespace tvl::commands {
void register_roster_export_commands(CommandTable& table);
}
