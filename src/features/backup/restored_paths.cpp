#include "features/backup/restored_paths.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "db/connection.h"
#include "features/settings/path_settings.h"
#include "platform/checked_path.h"
#include "platform/private_paths.h"

namespace tvl::features::backup {
namespace {

namespace fs = std::filesystem;

// How the program uses a stored path, which decides the check it passed
// when it was chosen.
enum class Use {
  WriteFolder,  // written into: chosen in a folder dialog
  ReadFolder,   // watched or read: picked or opened
  File,         // an image read at each use: picked
};

// A path column of a table with an id and a name the user gave its rows.
// Names of tables and columns come only from this list.
struct PathColumn {
  std::string_view table;
  std::string_view column;
  std::string_view cleared;  // the SQL value a cleared path becomes
  Use use;
  std::string_view label;  // "{}" is the row's name
};

constexpr PathColumn kColumns[] = {
    {"ftp_destinations", "local_copy_dir", "''", Use::WriteFolder, "The saved-copies folder of destination {}"},
    {"ftp_destinations", "watermark_image_path", "NULL", Use::File, "The watermark image of destination {}"},
    {"ftp_destinations", "watch_folder", "''", Use::ReadFolder, "The watch folder of destination {}"},
    {"watermark_presets", "image_path", "''", Use::File, "The image of watermark preset {}"},
};

std::string setting_label(std::string_view key) {
  if (key == "field_inbox_dir") return "The folder for phone uploads";
  if (key == "catalog_derivatives_dir") return "The preview folder";
  if (key == "face_models_folder") return "The face models folder";
  return fmt::format("The folder of the setting {}", key);
}

constexpr std::string_view kOwn = "pointed at Tarnsvale's own files";
constexpr std::string_view kOutside = "pointed outside your folders";

// Why the stored `raw` may not stay, or nothing when it may.
std::optional<std::string_view> refusal(std::string_view raw, Use use, const platform::PathPolicy* policy) {
  const std::string value(text::trim_ascii_space(raw));
  if (value.empty()) return std::nullopt;
  if (value.find('\0') != std::string::npos || value.front() != '/') return kOutside;
  if (platform::is_or_contains_private_path(fs::path(value).lexically_normal())) return kOwn;
  if (policy == nullptr) return kOutside;
  auto checked = policy->check(value, use == Use::File ? platform::PathUse::Item : platform::PathUse::Folder);
  if (!checked) return kOutside;
  const bool chosen = use == Use::WriteFolder ? policy->chosen_destination(*checked)
                                              : policy->grants().allows_read(*checked) && policy->readable(*checked);
  if (!chosen) return kOutside;
  return std::nullopt;
}

Result<bool> has_column(db::Connection& c, std::string_view table, std::string_view column) {
  auto row =
      TRY(c.query_row("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", {db::Value(table), db::Value(column)}));
  return row.has_value();
}

}  // namespace

Result<std::vector<std::string>> clear_unchosen_paths(db::Connection& c, const platform::PathPolicy* policy) {
  std::vector<std::string> cleared;
  for (const auto& col : kColumns) {
    if (!TRY(has_column(c, col.table, col.column))) continue;
    auto rows = TRY(c.query(fmt::format("SELECT id, name, {1} FROM {0} WHERE {1} IS NOT NULL AND {1} != '' ORDER BY id",
                                        col.table, col.column)));
    for (const auto& row : rows) {
      const auto id = row.int_at(0);
      if (!id) continue;
      const auto why = refusal(row.text_at(2).value_or(""), col.use, policy);
      if (!why) continue;
      TRY(c.execute(fmt::format("UPDATE {} SET {} = {} WHERE id = ?1", col.table, col.column, col.cleared),
                    {db::Value(*id)}));
      cleared.push_back(fmt::format("{} {} and was cleared",
                                    fmt::format(fmt::runtime(col.label), row.text_at(1).value_or("")), *why));
    }
  }
  if (!TRY(has_column(c, "settings", "value"))) return cleared;
  for (const auto& setting : commands::kPathSettings) {
    auto row = TRY(c.query_row("SELECT value FROM settings WHERE key = ?1", {db::Value(setting.key)}));
    if (!row) continue;
    const auto why = refusal(row->text_at(0).value_or(""),
                             setting.use == commands::FolderUse::Write ? Use::WriteFolder : Use::ReadFolder, policy);
    if (!why) continue;
    TRY(c.execute("DELETE FROM settings WHERE key = ?1", {db::Value(setting.key)}));
    cleared.push_back(fmt::format("{} {} and was cleared", setting_label(setting.key), *why));
  }
  return cleared;
}

}  // namespace tvl::features::backup
