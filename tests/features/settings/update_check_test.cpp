// The update check through the real dispatcher: off unless turned on, never a
// request to a service that is not https (or http to this machine), and a
// service that does not answer is no error.
#include <gtest/gtest.h>

#include "db/pool.h"
#include "support/harness.h"

namespace tvl::commands {
namespace {

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_pool(dir_.path() / "tarnsvale-local.db");
    ASSERT_TRUE(pool.ok()) << pool.error().full();
    harness_.state().manage(pool.value());
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(harness_.invoke("settings_set", {{"key", key}, {"value", value}}).ok);
  }

  test::TempDir dir_;
  test::CommandHarness harness_;
};

TEST_F(UpdateCheck, AnswersNothingUntilTurnedOn) {
  // An address nothing could answer: had the check run, it would have failed.
  set("update_service_url", "http://192.0.2.1");
  auto off = harness_.invoke("update_check", Json::object());
  ASSERT_TRUE(off.ok) << off.error();
  EXPECT_EQ(off.value, Json(nullptr));
  set("update_check_enabled", "false");
  EXPECT_EQ(harness_.invoke("update_check", Json::object()).value, Json(nullptr));
}

TEST_F(UpdateCheck, RefusesAPlainAddressOffThisMachine) {
  set("update_check_enabled", "true");
  set("update_service_url", "http://updates.example.org");
  auto refused = harness_.invoke("update_check", Json::object());
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.error().starts_with("update service: ")) << refused.error();
}

TEST_F(UpdateCheck, AServiceThatDoesNotAnswerIsNoError) {
  set("update_check_enabled", "true");
  // Port 1 on loopback: refused at once.
  set("update_service_url", "http://127.0.0.1:1");
  auto quiet = harness_.invoke("update_check", Json::object());
  ASSERT_TRUE(quiet.ok) << quiet.error();
  EXPECT_EQ(quiet.value, Json(nullptr));
}

}  // namespace
}  // namespace tvl::commands
