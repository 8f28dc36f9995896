// Generated photo index rows for the search benchmarks.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "db/pool.h"

namespace tvl::bench {

// `rows` rows of real files in 50 shoot folders: two of seven names a row,
// "soccer, cup" and a team in the keywords, 97 match titles, every 13th a
// caption at Riverside, every tenth photo without a capture time (its mtime
// sorts it), written through the table's triggers as the indexer writes.
inline bool fill_rows(db::DbPool& pool, const std::filesystem::path& dir, std::size_t rows) {
  namespace fs = std::filesystem;
  static const char* kNames[] = {"Jane Doe", "Ola Berg", "Ann Lee", "Kai Moe", "Liv Sand", "Per Holm", "Ida Vik"};
  static const char* kTeams[] = {"Riverside Raj", "Harbor United", "Lakeside FC", "North Stars"};
  for (int f = 0; f < 50; ++f) fs::create_directories(dir / fmt::format("shoot{:02}", f));
  auto st = pool.write([&](db::Connection& conn) -> Status {
    db::Transaction tx = TRY(conn.begin());
    auto stmt = TRY(conn.prepare(
        "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, "
        "description_lc, persons, keywords, title, description, preserved_name_lc) VALUES (?1, ?2, 1000, ?3, "
        "lower(?4), lower(?5), lower(?6), lower(?7), ?4, ?5, ?6, ?7, '')"));
    for (std::size_t i = 0; i < rows; ++i) {
      const fs::path file = dir / fmt::format("shoot{:02}", i % 50) / fmt::format("IMG_{:06}.jpg", i);
      std::ofstream(file, std::ios::binary) << "x";
      const std::string person = fmt::format("{}, {}", kNames[i % 7], kNames[(i / 7 + 1 + i % 6) % 7]);
      const db::Value capture = i % 10 == 0 ? db::Value() : db::Value(static_cast<std::int64_t>(1690000000 + i * 60));
      const db::Value caption =
          i % 13 == 0 ? db::Value(fmt::format("Second half at Riverside, match {}", i % 97)) : db::Value();
      TRY(stmt.bind({file.string(), static_cast<std::int64_t>(1690000000 + i * 60 + 5), capture, person,
                     fmt::format("soccer, cup, {}", kTeams[i % 4]), fmt::format("Match {}", i % 97), caption}));
      TRY(stmt.step());
      TRY(stmt.reset());
    }
    return tx.commit();
  });
  if (!st) fmt::print(stderr, "filling rows: {}\n", st.error().full());
  return st.ok();
}

}  // namespace tvl::bench
