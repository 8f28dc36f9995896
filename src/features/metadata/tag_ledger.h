// The photo tag ledger (photo_iptc_tags): roster players, common codes,
// matched subjects and rejections per photo file, keyed by the exact path.
// The unique index decides a tag's identity; adds merge into an existing row.
// Every function takes a borrowed connection whose write lock the caller holds
// and passes SQLite's own error texts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct PhotoIptcTag {
  std::int64_t id = 0;
  std::string file_path;
  std::string tag_kind;
  std::optional<std::int64_t> roster_id;
  std::optional<std::string> roster_code;
  std::optional<std::int64_t> subject_id;
  std::string source;
  std::string created_at;
  std::int64_t sort_order = 0;
  std::optional<std::int64_t> roster_version_id;
  std::optional<std::string> frozen_json;
  bool hide_number = false;
  std::optional<std::string> qualifier;
};

struct CsvRowTag {
  std::string file_path;
  std::int64_t roster_id = 0;
  std::string roster_code;
  std::string source;
  std::optional<std::int64_t> roster_version_id;
  std::optional<bool> hide_number;
};

struct CommonCodeTag {
  std::string file_path;
  std::string code;
  std::string source;
  std::optional<std::string> frozen_json;
};

struct SubjectTag {
  std::string file_path;
  std::int64_t subject_id = 0;
  std::string source;
  std::optional<bool> hide_number;
};

// Every row of the file, rejections included, by sort_order then id.
Result<std::vector<PhotoIptcTag>> list_photo_tags(Connection& conn, const std::string& file_path);
Result<PhotoIptcTag> add_csv_row_tag(Connection& conn, const CsvRowTag& tag);
Result<PhotoIptcTag> add_common_code_tag(Connection& conn, const CommonCodeTag& tag);
// Ends the subject's rejection on the file first.
Result<PhotoIptcTag> add_subject_tag(Connection& conn, const SubjectTag& tag);
// Ends the subject's tag on the file first; an existing rejection stays.
Status reject_subject(Connection& conn, const std::string& file_path, std::int64_t subject_id);
Status remove_photo_tag(Connection& conn, std::int64_t id);
// Listed ids take 1..n, the file's other rows n + 1; all or nothing.
Status set_photo_tag_order(Connection& conn, const std::string& file_path, const std::vector<std::int64_t>& ids);
// Blank or absent stores NULL.
Status set_photo_tag_qualifier(Connection& conn, std::int64_t id, const std::optional<std::string>& qualifier);
// Deletes every row but rejections; answers the rows deleted.
Result<std::int64_t> purge_photo_tags(Connection& conn, const std::string& file_path);
// The same for many files in one transaction, all or nothing.
Result<std::int64_t> purge_photo_tags(Connection& conn, const std::vector<std::string>& file_paths);

}  // namespace tvl::db
