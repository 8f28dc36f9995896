/*
 * Makes photo files on disk and reads back what catalog commands left in the events, the database
 * and the derivative store. SetUp opens the pool, hands it to the harness state and saves the
 * store path as a setting, so it has to finish before a command is invoked. A failed ASSERT in a
 * file writer ends that writer alone, and the calling test goes on.
 */
#include "features/catalog/catalog_fixture.h"

#include <fstream>

#include "db/settings.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"

namespace tvl::commands::catalog::test {

void write_jpeg(const fs::path& path, std::uint32_t width, std::uint32_t height, int seed) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{width} * height * 3);
  // The seed shifts the whole pattern modulo 251: byte 0 is 31 for seed 1 and 62 for seed 2, while
  // seeds 251 apart give the same pixels.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + seed * 31) % 251);
  auto bytes = imaging::encode_jpeg(imaging::DecodedImage::rgb8(width, height, std::move(px)), 90);
  ASSERT_TRUE(bytes.ok()) << bytes.error().full();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

void write_fake_raw(const fs::path& path, int seed) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "not really raw " << seed;
}

void exiftool_set(const fs::path& file, const std::vector<std::string>& args) {
  // Without -overwrite_original ExifTool leaves a backup copy beside the photo, which would be one
  // more file in the tree.
  platform::ChildCommand cmd{"/usr/bin/exiftool", {"-overwrite_original", "-q"}};
  for (const auto& a : args) cmd.arg(a);
  cmd.arg(file.string());
  auto run = platform::run_child(cmd);
  ASSERT_TRUE(run.ok()) << run.error().full();
  ASSERT_EQ(run->exit_code, 0) << run->err;
}

void CatalogCommands::SetUp() {
  auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  pool_ = pool.value();
  harness_.state().manage(pool_);
  photos_ = dir_.path() / "photos";
  store_ = dir_.path() / "store";
  fs::create_directories(photos_);
  ASSERT_TRUE(
      pool_->write([&](db::Connection& c) { return db::upsert_setting(c, "catalog_derivatives_dir", store_.string()); })
          .ok());
}

std::vector<Json> CatalogCommands::progress() {
  std::vector<Json> out;
  for (const auto& [name, payload] : harness_.app().events()) {
    if (name == "catalog-ingest-progress") out.push_back(payload);
  }
  return out;
}

// A failed query or one without a row is recorded as a test failure and answers -1.
std::int64_t CatalogCommands::scalar(const std::string& sql) {
  auto row = pool_->write([&](db::Connection& c) { return c.query_row(sql); });
  EXPECT_TRUE(row.ok() && row->has_value()) << sql;
  return row.ok() && row->has_value() ? (**row).int_at(0).value_or(-1) : -1;
}

std::vector<fs::path> CatalogCommands::store_files() const {
  std::vector<fs::path> out;
  // SetUp only names this folder and does not create it.
  if (!fs::exists(store_)) return out;
  for (const auto& e : fs::recursive_directory_iterator(store_)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  // Directory iteration has no set order, so the list is sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tvl::commands::catalog::test
