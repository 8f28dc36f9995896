/*
 * Gives derivative tests a removable drive made of an ordinary folder, registered as a volume in
 * the catalog. SetUp creates the folder and the volume row, and the asset helpers then attach
 * files to that volume. Renaming the folder away takes the files offline while the catalog's rows
 * stay as they are. ExifTool and single-value queries read back what a command left behind.
 */
#include "features/catalog_derivatives/derivatives_fixture.h"

#include <fmt/format.h>

#include "features/catalog/catalog_internal.h"
#include "features/catalog/catalog_store.h"
#include "platform/child_spawn.h"

namespace tvl::features::catalog_derivatives::test {

void DerivativesTest::SetUp() {
  CatalogCommands::SetUp();
  card_ = dir_.path() / "card";
  fs::create_directories(card_);
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    volume_ = TRY(db::catalog::upsert_volume(c, "uuid:card", "CARD", card_.string(), std::nullopt));
                    return {};
                  })
                  .ok());
}

std::int64_t DerivativesTest::add_asset(const std::string& rel, const std::string& role) {
  // The hash is a running number, not derived from the file, so each asset is distinct even when
  // its file is identical or absent.
  const std::string hash = fmt::format("{:064x}", ++next_hash_);
  const auto mtime = commands::catalog::file_mtime_secs(card_ / rel);
  std::int64_t id = 0;
  auto done = pool_->write([&](db::Connection& c) -> Status {
    id = TRY(db::catalog::insert_asset(c, hash, std::nullopt));
    TRY(db::catalog::upsert_file_instance(c, id, volume_, rel, fs::path(rel).filename().string(), 0, role));
    // A file that does not exist has no time, and its asset is simply left without one.
    if (mtime) TRY(db::catalog::set_meta_mtime(c, id, *mtime));
    return {};
  });
  EXPECT_TRUE(done.ok()) << done.error().full();
  return id;
}

void DerivativesTest::add_instance(std::int64_t asset_id, const std::string& rel, const std::string& role) {
  auto done = pool_->write([&](db::Connection& c) {
    return db::catalog::upsert_file_instance(c, asset_id, volume_, rel, fs::path(rel).filename().string(), 0, role);
  });
  EXPECT_TRUE(done.ok()) << done.error().full();
}

// The calls must alternate, since a rename whose source is gone throws.
void DerivativesTest::unplug() { fs::rename(card_, dir_.path() / "card-away"); }
void DerivativesTest::plug() { fs::rename(dir_.path() / "card-away", card_); }

std::string DerivativesTest::read_tag(const fs::path& file, const std::string& tag) {
  platform::ChildCommand cmd{"/usr/bin/exiftool", {"-s3", "-" + tag, file.string()}};
  auto run = platform::run_child(cmd);
  // A tag the file lacks gives an empty string, which tests use to check for absence.
  EXPECT_TRUE(run.ok());
  if (!run.ok()) return "";
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string DerivativesTest::text(const std::string& sql) {
  auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
  EXPECT_TRUE(row.ok() && row->has_value()) << sql;
  // The two markers keep a missing row apart from a NULL column.
  if (!row.ok() || !row->has_value()) return "<none>";
  return (**row).text_at(0).value_or("<null>");
}

}  // namespace tvl::features::catalog_derivatives::test
