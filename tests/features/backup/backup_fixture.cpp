/*
 * Fills a fresh data folder with a small catalog, rows and files together, and lets tests query it
 * or alter a finished backup. SetUp hands one pool to the harness state and keeps it in pool_, so
 * the commands a test invokes and the SQL helpers work on the same database. The free functions
 * touch only the paths they are given.
 */
#include "backup_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "db/connection.h"
#include "db/settings.h"
#include "features/backup/backup_files.h"
#include "platform/paths.h"

namespace tvl::features::backup::test {

void relist_database(const fs::path& folder) {
  auto m = parse_manifest(tvl::test::read_file(folder / "manifest.json"));
  ASSERT_TRUE(m.ok()) << m.error().full();
  auto d = digest_file(folder / "tarnsvale-local.db");
  ASSERT_TRUE(d.ok()) << d.error().full();
  for (auto& f : *m->files) {
    // The whole digest is replaced, size and hash, so SQL that grows the database still leaves a
    // matching entry.
    if (f.path == "tarnsvale-local.db") f.digest = *d;
  }
  write_bytes(folder / "manifest.json", write_manifest(*m));
}

void change_backup_db(const fs::path& folder, const std::string& sql) {
  {
    // The inner block ends the connection before relist_database digests the file; a digest taken
    // earlier could miss pages SQLite had not yet written to it.
    auto c = db::Connection::open(folder / "tarnsvale-local.db", db::OpenMode::ReadWrite);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec_batch(sql).ok()) << sql;
  }
  relist_database(folder);
}

// Zero-padded on the left: 1000 ends in "3e8" after 61 zeros. Any non-negative int therefore
// starts with "00", and all previews named this way share one subfolder of the store.
std::string hash_of(int n) { return fmt::format("{:064x}", n); }

// An existing file is truncated and rewritten in place, so other hard links to it change too. The
// temporary stream closes within the statement, and callers can read the file back at once.
void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

void BackupTest::SetUp() {
  data_ = *paths::roaming_data_dir();
  fs::create_directories(data_);
  store_ = data_ / "catalog-derivatives";
  auto pool = db::open_pool(data_ / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  pool_ = pool.value();
  harness_.state().manage(pool_);

  exec("INSERT INTO organizations (id, name) VALUES (1, 'Harbor FC')");
  for (int i = 1; i <= 3; ++i) {
    const fs::path thumb = data_ / "thumbnails" / fmt::format("{}.jpg", i);
    // Sizes are 101, 102 and 103 bytes, so swapped headshots show; other tests count on these
    // figures.
    write_bytes(thumb, std::string(100 + i, 'h'));
    exec(fmt::format(
        "INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path) VALUES ({}, 'p{}', "
        "'Player {}', 1, '{}')",
        i, i, i, thumb.string()));
  }
  write_bytes(data_ / "ref_thumbs" / "1" / "a.jpg", "ref");
  for (int i = 1; i <= 2; ++i) {
    const std::string h = hash_of(i);
    const fs::path preview = store_ / h.substr(0, 2) / (h + "-p.jpg");
    // 200 bytes of 'b' for the first and 'c' for the second, matching the size recorded in the row
    // below.
    write_bytes(preview, std::string(200, static_cast<char>('a' + i)));
    exec(fmt::format("INSERT INTO cat_assets (id, content_hash) VALUES ({}, '{}')", i, h));
    exec(fmt::format("INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes) VALUES ({}, 'preview', '{}', 200)",
                     i, preview.string()));
  }
  exec("INSERT INTO settings (key, value) VALUES ('catalog_sync_enabled', 'true')");
}

// A missing row or a NULL gives "" without failing the test; only a failed query does.
std::string BackupTest::text(const std::string& sql) {
  auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
  EXPECT_TRUE(row.ok()) << sql;
  return row.ok() && row->has_value() ? (**row).text_at(0).value_or("") : "";
}

// Unlike text, a missing row fails the test here, while a NULL quietly gives -1.
std::int64_t BackupTest::scalar(const std::string& sql) {
  auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
  EXPECT_TRUE(row.ok() && row->has_value()) << sql;
  return row.ok() && row->has_value() ? (**row).int_at(0).value_or(-1) : -1;
}

void BackupTest::exec(const std::string& sql) {
  auto r = pool_->write([&](db::Connection& c) { return c.execute(sql); });
  // The assertion leaves only this helper: the caller runs on with the test already marked failed.
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().full();
}

std::vector<std::string> BackupTest::data_entries() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(data_)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

fs::path BackupTest::only_backup(const fs::path& dest) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dest)) {
    // The prefix passes over the previews mirror, which sits beside the backups.
    if (e.path().filename().string().starts_with("Tarnsvale-Backup-")) found.push_back(e.path());
  }
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? fs::path() : found.front();
}

}  // namespace tvl::features::backup::test
