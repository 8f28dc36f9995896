// The stored session over the real secrets store (key file, no keyring).
// Each test installs its own store, owned by the test.
#include "cloud/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/state.h"
#include "secrets/store.h"
#include "support/harness.h"

namespace tvl::cloud {
namespace {

class CloudSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(secrets::init_for(store_owner_, home_.home() / "data").ok());
  }
  test::ScopedHome home_;
  // Each test its own store in its own home, so one process may run many.
  StateRegistry store_owner_;
};

TEST_F(CloudSessionTest, ExpiryTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"1767225600", 1767225600u},
      {"+42", 42u},
      {"0", 0u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // one above the largest
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_expiry(c.text), c.expected) << '"' << c.text << '"';
    ASSERT_TRUE(secrets::set(kAccessTokenKey, "acc").ok());
    ASSERT_TRUE(secrets::set(kRefreshTokenKey, "ref").ok());
    if (*c.text == '\0') {
      ASSERT_TRUE(secrets::remove(kExpiresAtKey).ok());  // the store holds no empty value
    } else {
      ASSERT_TRUE(secrets::set(kExpiresAtKey, c.text).ok());
    }
    EXPECT_EQ(load_session().has_value(), c.expected.has_value()) << '"' << c.text << '"';
  }
}

TEST_F(CloudSessionTest, StoreLoadAndClear) {
  EXPECT_FALSE(load_session().has_value());

  ASSERT_TRUE(store_session("access-1", "refresh-1", 1767225600, "pat@example.org").ok());
  auto s = load_session();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, "access-1");
  EXPECT_EQ(s->refresh_token, "refresh-1");
  EXPECT_EQ(s->expires_at, 1767225600u);
  EXPECT_EQ(s->email, "pat@example.org");
  EXPECT_EQ(secrets::get(kExpiresAtKey), "1767225600");

  // The four keys are one update: an empty e-mail drops the old address
  // instead of failing after the tokens were written, and an empty token
  // changes nothing.
  ASSERT_TRUE(store_session("access-2", "refresh-2", 99, "").ok());
  s = load_session();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->access_token, "access-2");
  EXPECT_EQ(s->expires_at, 99u);
  EXPECT_EQ(s->email, "");
  EXPECT_FALSE(secrets::get(kEmailKey).has_value());
  auto st = store_session("", "refresh-3", 5, "new@example.org");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "value is empty");
  s = load_session();
  EXPECT_EQ(s->refresh_token, "refresh-2");
  EXPECT_EQ(s->email, "");
  ASSERT_TRUE(store_session("access-1", "refresh-1", 1767225600, "pat@example.org").ok());

  // No e-mail stored: signed in with an empty one.
  ASSERT_TRUE(secrets::remove(kEmailKey).ok());
  s = load_session();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->email, "");

  // A missing token signs out.
  ASSERT_TRUE(secrets::remove(kRefreshTokenKey).ok());
  EXPECT_FALSE(load_session().has_value());

  ASSERT_TRUE(clear_session().ok());
  for (auto key : {kAccessTokenKey, kRefreshTokenKey, kExpiresAtKey, kEmailKey}) {
    EXPECT_FALSE(secrets::get(key).has_value()) << key;
  }
  // Clearing when nothing is stored succeeds.
  EXPECT_TRUE(clear_session().ok());
}

TEST_F(CloudSessionTest, OnlyAnEmailIsSignedOutAndClears) {
  ASSERT_TRUE(secrets::set(kEmailKey, "left@over.example").ok());
  EXPECT_FALSE(load_session().has_value());
  ASSERT_TRUE(clear_session().ok());
  EXPECT_FALSE(secrets::get(kEmailKey).has_value());
}

TEST_F(CloudSessionTest, TokensNeverReachTheFileInTheClear) {
  ASSERT_TRUE(store_session("tok-PLAINTEXT-access", "tok-PLAINTEXT-refresh", 5, "e@x.org").ok());
  const std::string file = test::read_file(home_.home() / "data" / "secrets.dat");
  EXPECT_EQ(file.find("PLAINTEXT"), std::string::npos);
  EXPECT_NE(file.find("cloud/access_token"), std::string::npos);
}

}  // namespace
}  // namespace tvl::cloud
