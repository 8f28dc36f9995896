// The secrets store when the disk holding secrets.dat is full: memory and
// disk never disagree, and a legacy FTP password is never lost in the move.
#include <gtest/gtest.h>

#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/small_disk.h"

namespace tvl::secrets {
namespace {

// 1u << 20 is 1,048,576 bytes.
constexpr std::size_t kDiskBytes = 1u << 20;

class FullDiskStore : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so no test works on a disk that did
  // not mount.
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.skip_reason();
  }
  // The credentials live in keys_, not under disk_, so that filling the disk hits secrets.dat
  // alone. Each call builds a new store over the same folder.
  std::shared_ptr<CredentialStore> creds() { return key_file_store(keys_.path()); }
  std::unique_ptr<SecretStore> open() {
    auto s = SecretStore::open(disk_.path() / "data", creds());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().full());
    return s.ok() ? std::move(s).value() : nullptr;
  }

  test::SmallDisk disk_{kDiskBytes};
  test::TempDir keys_;
};

TEST_F(FullDiskStore, AFailedSetOrRemoveLeavesTheStoredValueInMemoryAndOnDisk) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->set("ftp/1", "old-password").ok());
  // Filled only now, so that ftp/1 already has a saved value to fall back on while ftp/2 has none.
  disk_.fill();

  EXPECT_FALSE(store->set("ftp/1", "new-password").ok());
  EXPECT_EQ(store->get("ftp/1"), "old-password");
  EXPECT_FALSE(store->set("ftp/2", "another").ok());
  EXPECT_FALSE(store->get("ftp/2").has_value());
  EXPECT_FALSE(store->remove("ftp/1").ok());
  EXPECT_EQ(store->get("ftp/1"), "old-password");

  disk_.free_space();
  // A second store has to read the file, which shows that it agrees with what the first one
  // answered from memory.
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get("ftp/1"), "old-password");
  EXPECT_FALSE(reopened->get("ftp/2").has_value());
}

TEST_F(FullDiskStore, ALegacyFtpPasswordSurvivesAMoveThatCannotBeSaved) {
  ASSERT_TRUE(creds()->write(legacy_ftp_account(7), "legacy-password").ok());
  auto store = open();
  ASSERT_TRUE(store);
  disk_.fill();

  // The caller still gets the password although the move fails.
  EXPECT_EQ(store->ftp_password(7), "legacy-password");
  auto legacy = creds()->read(legacy_ftp_account(7));
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(legacy.value(), "legacy-password") << "the old entry must stay until the new one is stored";

  disk_.free_space();
  // The same call tries the move again, now with room.
  EXPECT_EQ(store->ftp_password(7), "legacy-password");
  auto gone = creds()->read(legacy_ftp_account(7));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone.value().has_value()) << "moved once there was room";
  EXPECT_TRUE(store->has_ftp_password(7));
}

}  // namespace
}  // namespace tvl::secrets
