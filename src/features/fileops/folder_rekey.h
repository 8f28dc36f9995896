// Carrying every row keyed under a folder's path to its new path after a
// folder move or rename, in one transaction: eighteen path columns of
// ratings, focus, index, edits, tags, ledger, transcripts, jobs, bindings,
// index roots and delivery settings, the catalog's file instances, the
// folder-keyed settings, and breadcrumbs in path_renames for the files that
// were delivered from the folder. Matching is on exact text with range
// conditions ([key + "/", key + "0") and [key + "\", key + "]")), so a
// sibling such as Game10 beside Game1 never follows. Blocking; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::features::fileops {

inline constexpr std::string_view kProcessingTarget = "tarnsvale_local_lib::commands::processing";

struct FolderKeyedColumn {
  std::string_view table;
  std::string_view column;
  bool clear_destination_first;
};
extern const std::vector<FolderKeyedColumn> kFolderKeyedColumns;
// Settings whose JSON object is keyed by folder path.
extern const std::vector<settings::JsonKey> kFolderKeyedSettings;

struct FolderRekeyReport {
  std::vector<std::pair<std::string, std::uint64_t>> updated;
  std::uint64_t breadcrumbs = 0;
  std::string text() const;
};

// The path without trailing separators; refuses a root, a bare drive and
// the empty text.
Result<std::string> folder_key(std::string_view path);

// A hook the tests use to fail a statement of the transaction (by its SQL
// text); none in the program.
using RekeyFaultHook = std::function<bool(std::string_view sql)>;
void set_rekey_fault_hook(RekeyFaultHook hook);

Result<FolderRekeyReport> rekey_folder(db::DbPool& pool, const std::string& old_path, const std::string& new_path);

// rekey_folder, logged; one retry after a failure. Answers the last error.
Status rekey_folder_and_log(db::DbPool& pool, const std::string& old_path, const std::string& new_path);

}  // namespace tvl::features::fileops
