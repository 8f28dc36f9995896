/*
 * Checks event emission through a recording AppHandle, then the list of declared event names:
 * their spelling, their uniqueness and the exact matching of declared().
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/app_handle.h"

namespace tvl {
namespace {

class Recorder : public AppHandle {
 public:
  // Joins name and dumped payload with one space. Each call replaces the last, so a test must read
  // sent before it emits again.
  void emit(EventName event, const Json& payload) override { sent = event.str() + " " + payload.dump(); }
  std::string sent;

 protected:
  void exit_process(int) override {}
  void restart_process() override {}
};

TEST(EventNameTest, AnEmitterSendsTheDeclaredNameWithItsPayload) {
  Recorder app;
  app.emit(contract::events::kFtpSendProgress, Json{{"done", true}});
  EXPECT_EQ(app.sent, R"(ftp-send-progress {"done":true})");
  app.emit("drag-drop", nullptr);
  EXPECT_EQ(app.sent, "drag-drop null");
}

TEST(EventNameTest, TheDeclaredNamesAreDistinctWordsJoinedByHyphens) {
  const std::regex form("[a-z][a-z0-9]*(-[a-z0-9]+)*");
  std::set<std::string_view> seen;
  for (std::string_view name : contract::events::kAll) {
    EXPECT_TRUE(std::regex_match(std::string(name), form)) << name;
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_TRUE(contract::events::declared("menu-event"));
  for (std::string_view near : {"menu-events", "Menu-event", "menu_event", "", "menu-event "})
    EXPECT_FALSE(contract::events::declared(near)) << '"' << near << '"';
}

}  // namespace
}  // namespace tvl
