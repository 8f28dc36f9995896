// The database on a full disk: an existing, up-to-date database still opens
// for reading, and every write says the disk is full.
#include <gtest/gtest.h>

#include "db/pool.h"
#include "support/small_disk.h"

namespace tvl::db {
namespace {

// Opens the pool on a mounted disk of 4 MiB, filled after a first open or before it. One test
// commits a row while there is room, lets its block close the pool, fills the disk and expects a
// second open to read the row but refuse a large insert. The other fills the disk first, so the
// open itself has to fail. Both skip where the disk can't be mounted.
constexpr std::size_t kDiskBytes = 4u << 20;

TEST(FullDisk, AnExistingDatabaseOpensForReadingAndWritesSayTheDiskIsFull) {
  tvl::test::SmallDisk disk(kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  const auto path = disk.path() / std::string(kDbFileName);
  {
    auto pool = open_pool(path);
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    auto st = (*pool)->write([](Connection& c) {
      return c.execute("INSERT INTO settings (key, value) VALUES ('probe', 'kept')").context("writing");
    });
    ASSERT_TRUE(st.ok()) << st.error().full();
  }
  disk.fill();

  auto pool = open_pool(path);
  ASSERT_TRUE(pool.ok()) << pool.error().full();
  EXPECT_TRUE((*pool)->single_connection());
  auto value =
      (*pool)->read([](Connection& c) { return c.query_row("SELECT value FROM settings WHERE key = 'probe'"); });
  ASSERT_TRUE(value.ok()) << value.error().full();
  ASSERT_TRUE(value->has_value());
  EXPECT_EQ((**value).text_at(0), "kept");

  auto write = (*pool)->write([](Connection& c) {
    // The value is 262,144 bytes, too much for the slack in existing pages, so the insert has to
    // ask the disk for room.
    return c.execute("INSERT INTO settings (key, value) VALUES ('big', ?)", {Value(std::string(256 * 1024, 'x'))});
  });
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().message(), kDiskFullText);
}

TEST(FullDisk, ANewDatabaseOnAFullDiskFailsWithTheFullText) {
  tvl::test::SmallDisk disk(kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  disk.fill();
  auto pool = open_pool(disk.path() / std::string(kDbFileName));
  ASSERT_FALSE(pool.ok());
  EXPECT_NE(open_failure_text(pool.error()).find(kDiskFullText), std::string::npos) << pool.error().full();
}

}  // namespace
}  // namespace tvl::db
