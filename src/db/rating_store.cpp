#include "db/rating_store.h"

#include <fmt/format.h>

#include <limits>

namespace tvl::db {
namespace {

// Rolls the batch back on the first failure, as the transaction guard does.
template <typename F>
Status in_transaction(Connection& conn, F&& body) {
  Transaction tx = TRY(conn.begin());
  TRY(body());
  return tx.commit();
}

}  // namespace

Result<std::vector<PhotoRatingRow>> load_ratings(Connection& conn, const std::vector<std::string>& paths) {
  std::vector<PhotoRatingRow> out;
  for (std::size_t start = 0; start < paths.size(); start += kRatingSlice) {
    const std::size_t n = std::min(kRatingSlice, paths.size() - start);
    std::string marks;
    Params params;
    for (std::size_t i = 0; i < n; ++i) {
      marks += i == 0 ? "?" : ",?";
      params.emplace_back(paths[start + i]);
    }
    auto rows = TRY(conn.query(
        fmt::format("SELECT file_path, rating, color_label FROM photo_ratings WHERE file_path IN ({})", marks),
        params));
    for (const Row& r : rows) {
      auto path = r.text_at(0);
      auto rating = r.int_at(1);
      if (!path || !rating || *rating < std::numeric_limits<std::int32_t>::min() ||
          *rating > std::numeric_limits<std::int32_t>::max() || (!r.is_null(2) && !r.text_at(2))) {
        return Error("photo_ratings holds a row whose columns do not convert");
      }
      out.push_back(PhotoRatingRow{*path, static_cast<std::int32_t>(*rating), r.text_at(2)});
    }
  }
  return out;
}

Status store_ratings(Connection& conn, const std::vector<std::string>& paths, std::int32_t rating) {
  if (paths.empty()) return {};
  return in_transaction(conn, [&]() -> Status {
    for (const std::string& path : paths) {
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

Status store_color_labels(Connection& conn, const std::vector<std::string>& paths,
                          const std::optional<std::string>& label) {
  if (paths.empty()) return {};
  return in_transaction(conn, [&]() -> Status {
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
    for (const PhotoRatingRow& r : rows) {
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

}  // namespace tvl::db
