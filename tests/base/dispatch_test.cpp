/*
 * Sends commands by name through the dispatcher and checks the answers, the exact error texts and
 * the state the commands change. Most tests use a fixture whose harness already holds the two
 * state objects the commands need, while the others start with a bare harness or registry to see
 * what happens without that state. Small tests beside them cover argument key names and the rule
 * that a call is answered once.
 */
#include "base/dispatch.h"

#include <gtest/gtest.h>

#include "base/shared_flags.h"
#include "support/harness.h"

namespace tvl {
namespace {

TEST(CamelKey, SnakeToLowerCamel) {
  EXPECT_EQ(Call::camel_key("job_id"), "jobId");
  EXPECT_EQ(Call::camel_key("file_paths"), "filePaths");
  EXPECT_EQ(Call::camel_key("id"), "id");
}

class DispatchTest : public ::testing::Test {
 protected:
  // Runs before each test, so flags and pending paths do not carry over from one test to the next.
  void SetUp() override {
    h.state().manage(std::make_shared<VorlinkActive>());
    h.state().manage(std::make_shared<PendingOpen>());
  }
  test::CommandHarness h;
};

TEST_F(DispatchTest, NamesMatchExactly) {
  // Wrong case, a trailing space and a mere prefix must each miss the real command.
  for (const std::string name : {"Set_vorlink_active", "set_vorlink_active ", "set_vorlink", "x"}) {
    auto a = h.invoke(name, {{"active", true}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error(), "Command " + name + " not found");
  }
}

TEST_F(DispatchTest, ArgumentErrorTexts) {
  // The arguments are raw JSON text here, parsed by the harness. A null value gets the wrong-type
  // text, not the one for a missing key.
  struct Case {
    const char* label;
    const char* args;
    const char* error;
  } cases[] = {
      {"missing", "{}",
       "invalid args `active` for command `set_vorlink_active`: command set_vorlink_active missing required key active"},
      {"text instead of boolean", R"({"active":"true"})",
       "invalid args `active` for command `set_vorlink_active`: invalid type: string \"true\", expected a boolean"},
      {"null counts as missing for a required key", R"({"active":null})",
       "invalid args `active` for command `set_vorlink_active`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto a = h.invoke_text("set_vorlink_active", c.args);
    EXPECT_FALSE(a.ok) << c.label;
    EXPECT_EQ(a.error(), c.error) << c.label;
  }
}

TEST_F(DispatchTest, ExtraKeysAreIgnoredAndTheFlagIsExchanged) {
  auto a = h.invoke("set_vorlink_active", {{"active", true}, {"other", 1}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(h.state().try_get<VorlinkActive>()->value.load());
  // Setting the value it already has succeeds too and leaves the flag as it was.
  ASSERT_TRUE(h.invoke("set_vorlink_active", {{"active", true}}).ok);
  EXPECT_TRUE(h.state().try_get<VorlinkActive>()->value.load());
  ASSERT_TRUE(h.invoke("set_vorlink_active", {{"active", false}}).ok);
  EXPECT_FALSE(h.state().try_get<VorlinkActive>()->value.load());
}

TEST_F(DispatchTest, PendingOpenIsDrainedOnce) {
  test::TempDir dir;
  {
    auto* p = h.state().try_get<PendingOpen>();
    // The inner block gives the lock up before the command runs; a handler that takes the same
    // mutex would otherwise wait for ever.
    std::lock_guard lock(p->mutex);
    p->paths = {dir.path(), dir.path() / "gone.jpg"};
  }
  auto first = h.invoke("get_pending_open");
  ASSERT_TRUE(first.ok);
  Json expected = Json::array();
  expected.push_back({{"path", dir.path().string()}, {"is_dir", true}});
  // gone.jpg is never created, so a missing path is still passed on, with is_dir false.
  expected.push_back({{"path", (dir.path() / "gone.jpg").string()}, {"is_dir", false}});
  EXPECT_EQ(first.value, expected);
  // The first call took the paths away, so the second gets an empty array and not an error.
  EXPECT_EQ(h.invoke("get_pending_open").value, Json::array());
}

TEST(DispatchState, MissingStateIsReported) {
  test::CommandHarness h;
  auto a = h.invoke("set_vorlink_active", {{"active", true}});
  ASSERT_FALSE(a.ok);
  // rfind with position 0 matches only at the start, so the text may go on after this prefix.
  EXPECT_EQ(a.error().rfind("state not managed for field `vorlink` on command `set_vorlink_active`", 0), 0u)
      << a.error();
}

TEST(DispatchState, SecondRegistrationKeepsTheFirst) {
  StateRegistry r;
  auto first = std::make_shared<VorlinkActive>();
  first->value = true;
  EXPECT_TRUE(r.manage(first));
  EXPECT_FALSE(r.manage(std::make_shared<VorlinkActive>()));
  // Only the first object had its flag set, so true shows that the second did not replace it.
  EXPECT_TRUE(r.try_get<VorlinkActive>()->value.load());
}

TEST(DispatchKinds, ForceQuitExitsWithoutAnswering) {
  test::CommandHarness h;
  bool answered = false;
  Responder r([&](bool, Json) { answered = true; });
  try {
    // The harness app throws Exited where a real one would end the process, so the next line is
    // reached only if the command returns.
    h.dispatcher().dispatch_command(Invocation{"force_quit", Json::object(), r});
    FAIL() << "force_quit returned";
  } catch (const test::RecordingApp::Exited& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_FALSE(answered);
}

TEST(Responder, AnswersOnlyOnce) {
  int calls = 0;
  Responder r([&](bool, Json) { ++calls; });
  // Copies share the answered mark: once the first has resolved, a reject through the copy must
  // not call the handler again.
  Responder copy = r;
  r.resolve(1);
  copy.reject("late");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tvl
