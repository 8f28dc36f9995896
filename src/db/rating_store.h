// Star ratings and colour labels per absolute file path (photo_ratings), and
// the XMP mirrors of them still owed to the files (xmp_mirrors_owed). A
// rating row lives only while its rating is not 0 or its label is not NULL.
// The database is the truth for what a command acknowledged: a stored
// rating or label owes its mirror until the file holds it, and the import
// of what files say leaves owed fields alone. Every function takes a
// borrowed connection whose write lock the caller holds and passes SQLite's
// own error texts on; a batch is all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

inline constexpr std::size_t kRatingSlice = 500;

// Which half of a row a mirror writes into the file's XMP.
enum class MirrorField { Rating, Color };

// The newest owed-mirror entry when a batch was stored: a mirror written
// after it clears the entries up to this mark and never a later change.
using OwedMark = std::int64_t;

// Creates the owed-mirror table when missing. It is kept beside the
// numbered schema, so a database stays at the schema version every build
// of the program knows.
Status ensure_owed_mirror_table(Connection& conn);

struct PhotoRatingRow {
  std::string file_path;
  std::int32_t rating = 0;
  std::optional<std::string> color_label;
  bool operator==(const PhotoRatingRow&) const = default;
};

// The rows of the paths that have one, slice by slice of kRatingSlice paths.
Result<std::vector<PhotoRatingRow>> load_ratings(Connection& conn, const std::vector<std::string>& paths);
// Each stores the value and, in the same transaction, the mirror it owes.
Result<OwedMark> store_ratings(Connection& conn, const std::vector<std::string>& paths, std::int32_t rating);
Result<OwedMark> store_color_labels(Connection& conn, const std::vector<std::string>& paths,
                                    const std::optional<std::string>& label);
// What files said: a rating or a label replaces both columns, except a
// field whose mirror is still owed, which keeps its stored value; neither
// deletes the row. One transaction, in list order.
Status apply_imported_ratings(Connection& conn, const std::vector<PhotoRatingRow>& rows);

// The mirrors of `paths` written: their entries for `field` up to `mark` go.
Status clear_owed_mirrors(Connection& conn, MirrorField field, const std::vector<std::string>& paths, OwedMark mark);

// Every owed mirror (of `paths` only, when given), with the stored value it
// must write, grouped by field and value in path order.
struct OwedMirrors {
  MirrorField field = MirrorField::Rating;
  std::int32_t rating = 0;                 // for MirrorField::Rating
  std::optional<std::string> color_label;  // for MirrorField::Color
  std::vector<std::string> paths;
};
struct OwedMirrorList {
  std::vector<OwedMirrors> groups;
  OwedMark mark = 0;
};
Result<OwedMirrorList> load_owed_mirrors(Connection& conn, const std::optional<std::vector<std::string>>& paths);

}  // namespace tvl::db
