/*
 * Keeps a rating and a color label per file path in photo_ratings, and beside them the list of XMP
 * mirrors still owed for changed fields. A store writes the values and their owed entries in one
 * transaction and answers a mark, the highest owed id. load_owed_mirrors hands out the open
 * entries grouped by value, and clear_owed_mirrors drops entries up to a mark. An import writes
 * values without owing a mirror and gives way to owed fields. The writes here leave no row with
 * rating 0 and no label: they delete it.
 */
#include "db/rating_store.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <tuple>

#include "db/sql_text.h"

namespace tvl::db {
namespace {

// Rolls the batch back on the first failure, as the transaction guard does.
template <typename F>
Status in_transaction(Connection& conn, F&& body) {
  Transaction tx = TRY(conn.begin());
  TRY(body());
  return tx.commit();
}

// The two texts must match the CHECK constraint of xmp_mirrors_owed, and the readers below compare
// with "rating".
std::string_view field_text(MirrorField field) { return field == MirrorField::Rating ? "rating" : "color"; }

// REPLACE gives the entry a new, higher id, which is what the mirrors
// already under way compare their mark with.
Result<OwedMark> owe_mirrors(Connection& conn, const std::vector<std::string>& paths, MirrorField field) {
  for (const std::string& path : paths) {
    TRY(conn.execute("INSERT OR REPLACE INTO xmp_mirrors_owed (file_path, field) VALUES (?1, ?2)",
                     {path, field_text(field)}));
  }
  // The highest id of the whole table, not just of these paths: an entry replaced later gets a
  // higher one. If a path's entry is 7 and a new store makes it 8, clearing with mark 7 leaves 8
  // in place.
  auto row = TRY(conn.query_row("SELECT coalesce(max(id), 0) FROM xmp_mirrors_owed"));
  return row ? row->int_at(0).value_or(0) : 0;
}

template <typename F>
Result<OwedMark> store_owing(Connection& conn, const std::vector<std::string>& paths, MirrorField field, F&& body) {
  OwedMark mark = 0;
  // Values and owed entries commit together, so a stored change cannot lose its mirror. The mark
  // is answered only after the commit has succeeded.
  TRY(in_transaction(conn, [&]() -> Status {
    TRY(body());
    mark = TRY(owe_mirrors(conn, paths, field));
    return {};
  }));
  return mark;
}

}  // namespace

Status ensure_owed_mirror_table(Connection& conn) {
  // AUTOINCREMENT keeps an id from being used again. Without it, clearing the highest entry 8
  // would let the next one be 8 too, and a late clear with mark 8 would remove it. UNIQUE is what
  // makes the REPLACE in owe_mirrors hit the old entry.
  return conn.exec_batch(
      "CREATE TABLE IF NOT EXISTS xmp_mirrors_owed (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL, "
      "field TEXT NOT NULL CHECK (field IN ('rating', 'color')), UNIQUE (file_path, field))");
}

// Paths without a row are simply absent from the result, and the order is not that of `paths`.
Result<std::vector<PhotoRatingRow>> load_ratings(Connection& conn, const std::vector<std::string>& paths) {
  std::vector<PhotoRatingRow> out;
  // SQLite limits the parameters of one statement, so the paths are bound at most kRatingSlice at
  // a time.
  for (std::size_t start = 0; start < paths.size(); start += kRatingSlice) {
    const std::size_t n = std::min(kRatingSlice, paths.size() - start);
    Params params;
    for (std::size_t i = 0; i < n; ++i) params.emplace_back(paths[start + i]);
    auto rows =
        TRY(conn.query(fmt::format("SELECT file_path, rating, color_label FROM photo_ratings WHERE file_path IN ({})",
                                   placeholders(n)),
                       params));
    for (const Row& r : rows) {
      auto path = r.text_at(0);
      auto rating = r.int_at(1);
      // SQLite integers have 64 bits, so a rating outside 32 bits is refused instead of being cut.
      // One such row fails the whole load.
      if (!path || !rating || *rating < std::numeric_limits<std::int32_t>::min() ||
          *rating > std::numeric_limits<std::int32_t>::max() || (!r.is_null(2) && !r.text_at(2))) {
        return Error("photo_ratings holds a row whose columns do not convert");
      }
      out.push_back(PhotoRatingRow{*path, static_cast<std::int32_t>(*rating), r.text_at(2)});
    }
  }
  return out;
}

Result<OwedMark> store_ratings(Connection& conn, const std::vector<std::string>& paths, std::int32_t rating) {
  // Ids start at 1, so a mark of 0 clears nothing.
  if (paths.empty()) return OwedMark{0};
  return store_owing(conn, paths, MirrorField::Rating, [&]() -> Status {
    for (const std::string& path : paths) {
      // On a conflict the stored label stays; the NULL applies to a new row only.
      if (rating != 0) {
        TRY(
            conn.execute("INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) VALUES (?1, ?2, NULL, "
                         "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET rating = excluded.rating, "
                         "updated_at = CURRENT_TIMESTAMP",
                         {path, rating}));
        continue;
      }
      // A failed read fails the batch rather than losing the label.
      auto row = TRY(conn.query_row("SELECT color_label FROM photo_ratings WHERE file_path = ?1", {path}));
      // A labelled row has to outlive its rating: rating 3 with a label becomes 0 with that label,
      // while rating 3 without one is deleted.
      if (row && !row->is_null(0)) {
        TRY(conn.execute("UPDATE photo_ratings SET rating = 0, updated_at = CURRENT_TIMESTAMP WHERE file_path = ?1",
                         {path}));
      } else {
        TRY(conn.execute("DELETE FROM photo_ratings WHERE file_path = ?1", {path}));
      }
    }
    return {};
  });
}

Result<OwedMark> store_color_labels(Connection& conn, const std::vector<std::string>& paths,
                                    const std::optional<std::string>& label) {
  if (paths.empty()) return OwedMark{0};
  return store_owing(conn, paths, MirrorField::Color, [&]() -> Status {
    for (const std::string& path : paths) {
      if (label) {
        TRY(
            conn.execute("INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) VALUES (?1, 0, ?2, "
                         "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET color_label = "
                         "excluded.color_label, updated_at = CURRENT_TIMESTAMP",
                         {path, *label}));
        continue;
      }
      auto row = TRY(conn.query_row("SELECT rating FROM photo_ratings WHERE file_path = ?1", {path}));
      // The counterpart of clearing a rating: a row with rating 3 stays and loses its label, a row
      // with rating 0 goes.
      if (row && row->int_at(0).value_or(0) != 0) {
        TRY(conn.execute(
            "UPDATE photo_ratings SET color_label = NULL, updated_at = CURRENT_TIMESTAMP WHERE file_path = ?1",
            {path}));
      } else {
        TRY(conn.execute("DELETE FROM photo_ratings WHERE file_path = ?1", {path}));
      }
    }
    return {};
  });
}

Status apply_imported_ratings(Connection& conn, const std::vector<PhotoRatingRow>& rows) {
  return in_transaction(conn, [&]() -> Status {
    // A copy, because the owed fields below overwrite the imported values.
    for (PhotoRatingRow r : rows) {
      // A field whose mirror is owed holds a newer value than the file.
      for (const Row& owed :
           TRY(conn.query("SELECT field FROM xmp_mirrors_owed WHERE file_path = ?1", {r.file_path}))) {
        // Runs at most twice per path, once for each owed field. With an owed rating stored as 4,
        // an import of rating 2 and a new label writes 4 with the new label. No stored row means
        // that the owed change was a clearing, so 0 or no label wins.
        auto stored =
            TRY(conn.query_row("SELECT rating, color_label FROM photo_ratings WHERE file_path = ?1", {r.file_path}));
        if (owed.text_at(0) == "rating") {
          r.rating = stored ? static_cast<std::int32_t>(stored->int_at(0).value_or(0)) : 0;
        } else {
          r.color_label = stored ? stored->text_at(1) : std::nullopt;
        }
      }
      // An import that ends up with neither value deletes the row, so a file without a rating or
      // label also clears stored values that are not owed.
      if (r.rating != 0 || r.color_label) {
        TRY(
            conn.execute("INSERT INTO photo_ratings (file_path, rating, color_label, updated_at) VALUES (?1, ?2, ?3, "
                         "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET rating = excluded.rating, "
                         "color_label = excluded.color_label, updated_at = CURRENT_TIMESTAMP",
                         {r.file_path, r.rating, r.color_label}));
      } else {
        TRY(conn.execute("DELETE FROM photo_ratings WHERE file_path = ?1", {r.file_path}));
      }
    }
    return {};
  });
}

Status clear_owed_mirrors(Connection& conn, MirrorField field, const std::vector<std::string>& paths, OwedMark mark) {
  if (paths.empty()) return {};
  return in_transaction(conn, [&]() -> Status {
    for (const std::string& path : paths) {
      // The field is part of the match since a path can owe both, and the id bound spares entries
      // renewed after the mark was taken.
      TRY(conn.execute("DELETE FROM xmp_mirrors_owed WHERE file_path = ?1 AND field = ?2 AND id <= ?3",
                       {path, field_text(field), mark}));
    }
    return {};
  });
}

Result<OwedMirrorList> load_owed_mirrors(Connection& conn, const std::optional<std::vector<std::string>>& paths) {
  OwedMirrorList out;
  // Read before the rows: an entry added between the two reads then lies above the mark and
  // survives the clearing. In the reverse order the mark could cover an entry missing from the
  // list.
  auto mark = TRY(conn.query_row("SELECT coalesce(max(id), 0) FROM xmp_mirrors_owed"));
  out.mark = mark ? mark->int_at(0).value_or(0) : 0;
  std::vector<Row> rows;
  // The LEFT JOIN keeps owed paths whose rating row was deleted; they come out as rating 0 or no
  // label, so that the clearing is mirrored too.
  constexpr std::string_view kSelect =
      "SELECT o.file_path, o.field, coalesce(r.rating, 0), r.color_label FROM xmp_mirrors_owed o LEFT JOIN "
      "photo_ratings r ON r.file_path = o.file_path";
  // An absent list asks for every owed entry, an empty one for none; the mark is that of the whole
  // table either way.
  if (!paths) {
    rows = TRY(conn.query(fmt::format("{} ORDER BY o.file_path", kSelect)));
  } else {
    for (std::size_t start = 0; start < paths->size(); start += kRatingSlice) {
      const std::size_t n = std::min(kRatingSlice, paths->size() - start);
      Params params;
      for (std::size_t i = 0; i < n; ++i) params.emplace_back((*paths)[start + i]);
      auto slice = TRY(conn.query(
          fmt::format("{} WHERE o.file_path IN ({}) ORDER BY o.file_path", kSelect, placeholders(n)), params));
      rows.insert(rows.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
    }
  }
  // Maps a field and value to an index in out.groups; an index stays valid when the vector grows.
  // Two paths owing rating 3 and one owing rating 5 make two groups.
  std::map<std::tuple<MirrorField, std::int32_t, std::optional<std::string>>, std::size_t> group_of;
  for (const Row& r : rows) {
    const bool rating = r.text_at(1) == "rating";
    OwedMirrors key;
    key.field = rating ? MirrorField::Rating : MirrorField::Color;
    // Only the owed field enters the key, so paths with the same rating share a group whatever
    // their labels.
    if (rating) {
      key.rating = static_cast<std::int32_t>(r.int_at(2).value_or(0));
    } else {
      key.color_label = r.text_at(3);
    }
    // The size before the push is the index the new group will get. The map holds its own copies,
    // so the key can be moved afterwards.
    auto [it, fresh] = group_of.try_emplace({key.field, key.rating, key.color_label}, out.groups.size());
    if (fresh) out.groups.push_back(std::move(key));
    out.groups[it->second].paths.push_back(r.text_at(0).value_or(""));
  }
  return out;
}

}  // namespace tvl::db
