// The process-wide store before and after initialisation. One test: the
// store is installed once per process and never reset.
#include <gtest/gtest.h>

#include "secrets/credential_store.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::secrets {
namespace {

TEST(GlobalStore, AnswersNothingUntilInitialisedThenServesEveryOperation) {
  const std::string uninit = "secrets::store() called before secrets::init()";
  EXPECT_EQ(get("k"), std::nullopt);
  EXPECT_EQ(ftp_password(1), std::nullopt);
  EXPECT_FALSE(has_ftp_password(1));
  EXPECT_EQ(set("k", "v").error().message(), uninit);
  EXPECT_EQ(remove("k").error().message(), uninit);
  EXPECT_EQ(require_ftp_password(1).error().message(), uninit);
  EXPECT_EQ(clear_ftp_password(1).error().message(), uninit);
  EXPECT_EQ(catalog_sync_device_id().error().message(), uninit);

  tvl::test::ScopedHome home;
  auto data = home.home() / "data";
  // No session bus here: the key files in the configuration folder serve.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(init(data).ok());
  ASSERT_TRUE(set("k", "v").ok());
  EXPECT_EQ(get("k"), "v");
  EXPECT_TRUE(std::filesystem::exists(home.home() / ".config" / "com.tarnsvale.local" / "secrets-vault-key"));
  // A second init finds the store and changes nothing.
  ASSERT_TRUE(init(home.home() / "elsewhere").ok());
  EXPECT_EQ(get("k"), "v");
  EXPECT_EQ(store().value()->path(), data / "secrets.dat");
  ASSERT_TRUE(set("ftp/2", "pw").ok());
  EXPECT_TRUE(has_ftp_password(2));
  EXPECT_EQ(require_ftp_password(2).value(), "pw");
  ASSERT_TRUE(clear_ftp_password(2).ok());
  EXPECT_FALSE(has_ftp_password(2));
  EXPECT_EQ(catalog_sync_device_id().value().size(), 32u);
}

}  // namespace
}  // namespace tvl::secrets
