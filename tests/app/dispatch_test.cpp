/*
 * Drives commands through the dispatcher as a page would, by name and JSON arguments, and checks
 * the answers and the exact error texts. The fixture registers the shared state that the flag and
 * pending-open commands look up, while the tests on missing state and on table checks build their
 * own set-up. Two sweeps walk the registered commands and their descriptions, so a newly added
 * command is covered without a test of its own. The rest checks the parts beneath: the state
 * registry, the start-up check of the command table and the responder that answers once.
 */
#include "base/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "app/command_table.h"
#include "base/shared_flags.h"
#include "support/build_paths.h"
#include "support/command_descriptions.h"
#include "support/harness.h"

namespace tvl {
namespace {

namespace fs = std::filesystem;

TEST(CamelKey, SnakeToLowerCamel) {
  EXPECT_EQ(Call::camel_key("job_id"), "jobId");
  EXPECT_EQ(Call::camel_key("file_paths"), "filePaths");
  EXPECT_EQ(Call::camel_key("id"), "id");
}

// A text answer its description limits to a set: any other text is the
// handler's fault, answered as an error naming it instead of reaching the page.
TEST(DispatchAnswers, ATextOutsideItsDescribedSetIsAnErrorNamingIt) {
  // The described set is static because it is handed on as a view; its order is also the order in
  // which the error text lists the choices.
  static constexpr std::string_view kScopes[] = {"job", "global"};
  auto job = answer_one_of(Result<std::string>(std::string("job")), kScopes);
  ASSERT_TRUE(job.ok()) << job.error().message();
  EXPECT_EQ(*job, Json("job"));
  auto odd = answer_one_of(Result<std::string>(std::string("jobs")), kScopes);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().message(),
            "the answer is not one of its described texts: unknown variant `jobs`, expected one of `job`, `global`");
  // A handler's own failure passes through unchanged; the check against the set applies only to an
  // answer that succeeded.
  auto failed = answer_one_of(Result<std::string>(Error("no database")), kScopes);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no database");
  // A set's text or nothing: nothing is null, and a text is still checked.
  using Maybe = Result<std::optional<std::string>>;
  auto none = answer_one_of(Maybe(std::nullopt), kScopes);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(*answer_one_of(Maybe(std::string("global")), kScopes), Json("global"));
  auto stray = answer_one_of(Maybe(std::string("all")), kScopes);
  ASSERT_FALSE(stray.ok());
  EXPECT_NE(stray.error().message().find("unknown variant `all`"), std::string::npos) << stray.error().message();
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commands find their state by type at call time, so both objects must be managed before the
    // first invoke. Without this, set_vorlink_active answers with the error that
    // DispatchState.MissingStateIsReported expects.
    h.state().manage(std::make_shared<VorlinkActive>());
    h.state().manage(std::make_shared<PendingOpen>());
  }
  test::CommandHarness h;
};

TEST_F(DispatchTest, NamesMatchExactly) {
  // Lookup folds no case, trims no space and accepts no prefix; the error repeats the name just as
  // it was sent, trailing space included.
  for (const std::string name : {"Set_vorlink_active", "set_vorlink_active ", "set_vorlink", "x"}) {
    auto a = h.invoke(name, {{"active", true}});
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error(), "Command " + name + " not found");
  }
}

TEST_F(DispatchTest, ArgumentErrorTexts) {
  struct Case {
    const char* label;
    const char* args;
    const char* error;
  } cases[] = {
      {"missing", "{}",
       "invalid args `active` for command `set_vorlink_active`: command set_vorlink_active missing required key "
       "active"},
      {"text instead of boolean", R"({"active":"true"})",
       "invalid args `active` for command `set_vorlink_active`: invalid type: string \"true\", expected a boolean"},
      {"null counts as missing for a required key", R"({"active":null})",
       "invalid args `active` for command `set_vorlink_active`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    // The arguments go in as JSON text here, so the case includes their parsing, whereas invoke
    // takes a value that is already built.
    auto a = h.invoke_text("set_vorlink_active", c.args);
    EXPECT_FALSE(a.ok) << c.label;
    EXPECT_EQ(a.error(), c.error) << c.label;
  }
}

TEST_F(DispatchTest, AnUnknownOrMisspeltKeyIsRefusedNamingItAndTheFlagIsExchanged) {
  struct {
    Json args;
    // The two texts differ in their hint: a key close to a known one, such as `Active`, is
    // answered with a suggestion, while `other` resembles none and gets the list of accepted keys.
    const char* error;
  } refused[] = {
      {{{"active", true}, {"other", 1}},
       "invalid args `other` for command `set_vorlink_active`: command set_vorlink_active does not take the key "
       "other (it takes active)"},
      {{{"Active", true}},
       "invalid args `Active` for command `set_vorlink_active`: command set_vorlink_active does not take the key "
       "Active (did you mean active?)"},
  };
  for (const auto& c : refused) {
    auto a = h.invoke("set_vorlink_active", c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.error(), c.error);
    // Both refused calls carry true and the flag starts as false, so a handler that ran before the
    // key check would show here.
    EXPECT_FALSE(h.state().try_get<VorlinkActive>()->value.load()) << "a refused call changed nothing";
  }
  ASSERT_TRUE(h.invoke("set_vorlink_active", {{"active", true}}).ok);
  EXPECT_TRUE(h.state().try_get<VorlinkActive>()->value.load());
  ASSERT_TRUE(h.invoke("set_vorlink_active", {{"active", false}}).ok);
  EXPECT_FALSE(h.state().try_get<VorlinkActive>()->value.load());
}

// Every command of every family is described: a key it does not take is
// refused by name before its handler runs, and a key spelt as the handler's
// own snake_case (color_label for colorLabel) is pointed at its right form.
TEST_F(DispatchTest, EveryCommandRefusesAKeyItDoesNotTakeNamingIt) {
  const auto& table = h.dispatcher().table();
  // Counts the commands whose snake_case hint was really tried, so that the many skips below
  // cannot turn the test into one that passes without checking anything.
  std::size_t hinted = 0;
  for (const std::string& name : table.names()) {
    SCOPED_TRACE(name);
    const CommandEntry* command = table.find(name);
    ASSERT_NE(command, nullptr);
    // This kind ends the program instead of answering, so there would be no error to read.
    if (command->kind == CommandKind::ForceQuit) continue;
    EXPECT_TRUE(command->checked) << "a command without described keys";
    // The unknown key is the only argument, so this also shows that it is reported ahead of any
    // missing required key.
    auto a = h.invoke(name, {{"notAKeyOfAnyCommand", 1}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.error().find("does not take the key notAKeyOfAnyCommand"), std::string::npos) << a.error();
    for (const ArgKey& k : command->keys) {
      // Undoes the camel form, the reverse of Call::camel_key: colorLabel gives color_label, and a
      // key without capitals comes out unchanged.
      std::string snake;
      for (char ch : k.key) {
        if (ch >= 'A' && ch <= 'Z') {
          snake += '_';
          snake += static_cast<char>(ch - 'A' + 'a');
        } else {
          snake += ch;
        }
      }
      // A command may take the snake_case spelling as a key in its own right, in which case
      // sending it is no mistake.
      const bool taken =
          std::any_of(command->keys.begin(), command->keys.end(), [&](const ArgKey& o) { return o.key == snake; });
      // Skips keys for which the snake_case form is accepted or is the same text, since no hint
      // can be expected there.
      if (snake == k.key || taken || k.alias == snake) continue;
      auto b = h.invoke(name, {{snake, 1}});
      EXPECT_NE(b.error().find(fmt::format("does not take the key {} (did you mean {}?)", snake, k.key)),
                std::string::npos)
          << b.error();
      ++hinted;
      // One hinted key is enough for a command; the loop goes on with the next command, so
      // `hinted` counts commands and not keys.
      break;
    }
  }
  EXPECT_GT(hinted, 100u) << "the misspelt-key check reached too few commands to mean anything";
}

// Keys inside the records a command reads are checked as strictly as its own:
// a misspelt slider or field is refused by name, not read as its default.
TEST_F(DispatchTest, AMisspeltKeyInsideARecordIsRefusedNamingIt) {
  // A complete record with the right names, so that the one key added to the copy is the only
  // thing the reader can object to. The crop and field records below are built the same way.
  const Json sliders = {{"temp", 0},    {"tint", 0},   {"exposure", 0}, {"contrast", 0}, {"highlights", 0},
                        {"shadows", 0}, {"whites", 0}, {"blacks", 0},   {"vibrance", 0}, {"saturation", 0}};
  Json clarty = sliders;
  clarty["clarty"] = 50;
  const Json crop = {{"crop_x", 0}, {"crop_y", 0}, {"crop_w", 1}, {"crop_h", 1}, {"rotation_deg", 0}};
  Json crop_extra = crop;
  crop_extra["crop_z"] = 1;
  const Json field = {{"target", "Keywords"}, {"template", "{team}"}, {"enabled", true}};
  Json field_extra = field;
  field_extra["enabeld"] = true;
  struct Case {
    const char* label;
    const char* command;
    Json args;
    const char* expected;
  };
  // Most cases misspell one key inside a nested record. The others cover a wrong value type, a
  // malformed day, a key that becomes required through another key's value, a missing id, and an
  // id given under both of its spellings. The expected texts are fragments, looked up anywhere in
  // the error.
  const Case cases[] = {
      {"a slider", "adjust_set", {{"filePath", "/p/a.jpg"}, {"adjust", clarty}}, "unknown field `clarty`"},
      {"a batch slider",
       "adjust_set_batch",
       {{"filePaths", {"/p/a.jpg"}}, {"adjust", clarty}},
       "unknown field `clarty`"},
      {"a crop member", "crops_set", {{"filePath", "/p/a.jpg"}, {"crop", crop_extra}}, "unknown field `crop_z`"},
      {"a template set member",
       "templates_validate",
       {{"payload", {{"version", 1}, {"joiner", "; "}, {"fields", Json::array()}, {"joinr", ","}}}},
       "unknown field `joinr`"},
      {"a template field member",
       "templates_validate",
       {{"payload", {{"version", 1}, {"joiner", "; "}, {"fields", {field_extra}}}}},
       "unknown field `enabeld`"},
      {"a search query member", "search_index", {{"query", {{"persns", "Ann"}}}}, "unknown field `persns`"},
      {"a folder search's rating bound",
       "search_photos",
       {{"roots", Json::array()},
        {"query", {{"colors", Json::array()}, {"include_unrated_only", false}, {"min_ratng", 4}}}},
       "unknown field `min_ratng`"},
      {"a folder search's day in another form",
       "search_photos",
       {{"roots", Json::array()},
        {"query", {{"colors", Json::array()}, {"include_unrated_only", false}, {"date_from", "2024/05/01"}}}},
       "date_from: \"2024/05/01\" is not a day (YYYY-MM-DD)"},
      {"a photo field the service does not edit",
       "cloud_update_photo",
       {{"photoId", "p-1"}, {"fields", {{"headline", "Final"}, {"headlin", "x"}}}},
       "unknown field `headlin`, expected one of `approved_people`"},
      {"a photo field of another type",
       "cloud_update_photo",
       {{"photoId", "p-1"}, {"fields", {{"headline", 1}}}},
       "`headline`: invalid type: integer `1`, expected a string"},
      {"a roster answer without the key its status takes",
       "catalog_sync_roster_request_done",
       {{"id", "r-1"}, {"status", "error"}, {"rosterId", 9}},
       "missing required key error (required when `status` is \"error\")"},
      {"a roster answer of neither outcome",
       "catalog_sync_roster_request_done",
       {{"id", "r-1"}, {"status", "finished"}},
       "expected \"done\" or \"error\", not \"finished\""},
      {"an argument nothing reads",
       "ftp_destinations_create",
       {{"input", Json::object()}, {"localCopyDir", "/etc"}},
       "does not take the key localCopyDir"},
      {"a required id", "cloud_delete_gallery", Json::object(), "missing required key galleryId"},
      {"both spellings of one id",
       "cloud_delete_gallery",
       {{"galleryId", "g-1"}, {"gallery_id", "g-2"}},
       "takes galleryId or gallery_id, not both"},
  };
  for (const Case& c : cases) {
    auto a = h.invoke(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.label;
    EXPECT_NE(a.error().find(c.expected), std::string::npos) << c.label << ": " << a.error();
  }
}

// Every command that reads a record, as its description gives it: a key no
// record has, inside that record (or each item of a list of them), is
// refused by name before the handler runs.
TEST_F(DispatchTest, EveryRecordArgumentRefusesAMisspeltKeyNamingIt) {
  const auto described = test::read_command_descriptions();
  std::map<std::string, Json> records;  // the records read from the page, by name
  for (const auto& [name, rec] : described.records) {
    // Records marked with one of these four flags are left out, because the sweep is about records
    // that a page sends as arguments.
    const bool unread = rec.value("tuple", false) || rec.value("answer_only", false) || rec.value("peer", false) ||
                        rec.value("stored", false);
    if (!unread) records[name] = rec;
  }
  const std::vector<Json>& commands = described.commands;
  const std::string misspelt = "notAFieldOfAnyRecord";
  test::TempDir dir;
  // A real file for the probed arguments to point at, since they are built from this folder's
  // path.
  test::write_file(dir.path() / "a.jpg", "jpeg");
  std::size_t tried = 0;
  for (const auto& c : commands) {
    const Json args = c.value("args", Json::object());
    for (const auto& [key, a] : args.items()) {
      // The `ts` type wins over `type` when both are given, and an argument with neither yields an
      // empty name, which matches no record.
      std::string type = a.value("ts", a.value("type", ""));
      const bool list = type.ends_with("[]");
      // Drops the two characters of `[]`, so a list is looked up by the record it holds; `list`
      // remembers to wrap the bad record again below.
      if (list) type.resize(type.size() - 2);
      if (!records.contains(type)) continue;
      SCOPED_TRACE(c["name"].get<std::string>() + "." + key);
      // The other keys as its probe gives them, else a plain value of their
      // type, so that only the record is wrong.
      Json call = test::probed_args(c, dir.path());
      const Json bad = {{misspelt, 1}};
      // Overwrites the probed value for this key alone. A list gets one bad item, because an empty
      // list would give the reader nothing to refuse.
      call[key] = list ? Json::array({bad}) : bad;
      auto answer = h.invoke(c["name"].get<std::string>(), call);
      EXPECT_FALSE(answer.ok);
      EXPECT_NE(answer.error().find("unknown field `" + misspelt + "`"), std::string::npos)
          << "ERR: " << answer.error();
      ++tried;
    }
  }
  // Guards against descriptions whose type names no longer match the records: the loop would then
  // skip everything and still pass.
  EXPECT_GT(tried, 20u) << "the check reached too few record arguments to mean anything";
}

TEST_F(DispatchTest, PendingOpenIsDrainedOnce) {
  test::TempDir dir;
  {
    auto* p = h.state().try_get<PendingOpen>();
    // Fills the list directly, with a folder that exists and a file that does not, to show that a
    // path which is gone is still handed over.
    p->paths.with_locked([&](std::vector<fs::path>& waiting) { waiting = {dir.path(), dir.path() / "gone.jpg"}; });
  }
  auto first = h.invoke("get_pending_open");
  ASSERT_TRUE(first.ok);
  Json expected = Json::array();
  // `is_dir` is true for the existing folder and false for the missing file, so false does not
  // promise that a file is there.
  expected.push_back({{"path", dir.path().string()}, {"is_dir", true}});
  expected.push_back({{"path", (dir.path() / "gone.jpg").string()}, {"is_dir", false}});
  EXPECT_EQ(first.value, expected);
  // The first call emptied the list, so a second page load does not open the same paths again.
  EXPECT_EQ(h.invoke("get_pending_open").value, Json::array());
}

// Hand-overs that no page fetches stop growing the list at the cap: the
// earliest go, the latest stay in order.
TEST_F(DispatchTest, WaitingPathsAreCappedAndTheEarliestGo) {
  auto* p = h.state().try_get<PendingOpen>();
  const auto numbered = [](const std::string& prefix, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  // add returns how many waiting paths it had to drop. Three fit, so none go; a full cap's worth
  // then pushes out exactly those three, and two more push out /w/0 and /w/1.
  EXPECT_EQ(p->add(numbered("/early/", 3)), 0u);
  EXPECT_EQ(p->add(numbered("/w/", PendingOpen::kCap)), 3u);
  EXPECT_EQ(p->add({"/late/a", "/late/b"}), 2u);
  auto drained = h.invoke("get_pending_open");
  ASSERT_TRUE(drained.ok) << drained.error();
  ASSERT_EQ(drained.value.size(), PendingOpen::kCap);
  EXPECT_EQ(drained.value.front()["path"].get<std::string>(), "/w/2");
  // After the two late paths, kCap - 2 of the /w/ paths remain at indexes 0 to kCap - 3, so the
  // last of them, /w/(kCap - 1), sits right before /late/a.
  EXPECT_EQ(drained.value[PendingOpen::kCap - 3]["path"].get<std::string>(),
            fmt::format("/w/{}", PendingOpen::kCap - 1));
  EXPECT_EQ(drained.value.back()["path"].get<std::string>(), "/late/b");
  // One hand-over past the cap keeps only its own last paths.
  EXPECT_EQ(p->add({"/kept"}), 0u);
  // One waiting path and kCap + 4 new ones make five too many: /kept goes first, then /big/0 to
  // /big/3, which leaves /big/4 at the front.
  EXPECT_EQ(p->add(numbered("/big/", PendingOpen::kCap + 4)), 5u);
  p->paths.with_locked([](const std::vector<fs::path>& waiting) {
    ASSERT_EQ(waiting.size(), PendingOpen::kCap);
    EXPECT_EQ(waiting.front(), "/big/4");
    EXPECT_EQ(waiting.back(), fmt::format("/big/{}", PendingOpen::kCap + 3));
  });
}

TEST(DispatchState, MissingStateIsReported) {
  // A harness of its own instead of the fixture, so that no VorlinkActive is managed.
  test::CommandHarness h;
  auto a = h.invoke("set_vorlink_active", {{"active", true}});
  ASSERT_FALSE(a.ok);
  // rfind with position 0 tests for a prefix, so whatever follows the field and command names is
  // left open.
  EXPECT_EQ(a.error().rfind("state not managed for field `vorlink` on command `set_vorlink_active`", 0), 0u)
      << a.error();
}

TEST(DispatchState, SecondRegistrationKeepsTheFirst) {
  StateRegistry r;
  auto first = std::make_shared<VorlinkActive>();
  // Set to true so that the two objects can be told apart: the refused second one holds the
  // default false.
  first->value = true;
  EXPECT_TRUE(r.manage(first));
  EXPECT_FALSE(r.manage(std::make_shared<VorlinkActive>()));
  EXPECT_TRUE(r.try_get<VorlinkActive>()->value.load());
}

TEST(DispatchKinds, ForceQuitExitsWithoutAnswering) {
  test::CommandHarness h;
  bool answered = false;
  // Dispatches directly with its own responder rather than through invoke, so the test can see
  // whether an answer was sent at all.
  Responder r([&](bool, Json) { answered = true; });
  try {
    h.dispatcher().dispatch_command(Invocation{"force_quit", Json::object(), r});
    // The recording app throws Exited in place of ending the process, so control reaches this line
    // only if no exit was asked for.
    FAIL() << "force_quit returned";
  } catch (const test::RecordingApp::Exited& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_FALSE(answered);
}

Result<Json> answer_null(Call&) { return Json(nullptr); }

// The callback runs whatever it is given at once on the calling thread, so these tests need no
// event loop.
Result<std::unique_ptr<Dispatcher>> open_with(CommandTable table, StateRegistry& state, AppHandle& app) {
  return Dispatcher::open(std::move(table), state, app, [](std::function<void()> fn) { fn(); });
}

// Runs in the release build the suite is made with, where asserts are gone.
TEST(CommandTableCheck, StartUpRefusesADuplicateAndATooShortName) {
  // Declared before the dispatcher that is opened on them, so they are destroyed after it.
  StateRegistry state;
  test::RecordingApp app;
  CommandTable table = app::build_command_table();
  // The program's table already has settings_get, and short_x has seven characters, one below the
  // minimum. Adding them raises nothing by itself; opening the dispatcher does the check and joins
  // both faults in one message, so a start shows them together.
  table.add({"settings_get", CommandKind::Async, answer_null});
  table.add({"short_x", CommandKind::Async, answer_null});
  auto opened = open_with(std::move(table), state, app);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(),
            "the command table is unsound: command name `settings_get` is registered twice; command name `short_x` is "
            "not snake_case ASCII of 8 to 46 characters");
}

TEST(CommandTableCheck, OnlyNamesTheLookupCanMatchAreAccepted) {
  struct Case {
    const char* label;
    // A std::string and not a char pointer, because one name contains a NUL. It is built with its
    // length of 13; cut at the NUL it would be `settings`, eight characters and well formed.
    std::string name;
    bool accepted;
  } cases[] = {
      {"eight characters", "abcd_efg", true},
      {"forty-six characters", std::string(46, 'a'), true},
      {"digits inside words", "photo_af_points_batch2", true},
      {"seven characters", "abc_efg", false},
      {"forty-seven characters", std::string(47, 'a'), false},
      {"empty", "", false},
      {"upper case", "Settings_list", false},
      {"leading digit", "1settings_list", false},
      {"leading underscore", "_settings_list", false},
      {"trailing underscore", "settings_list_", false},
      {"double underscore", "settings__list", false},
      {"hyphen", "settings-list", false},
      {"space", "settings list", false},
      {"non-ASCII", "r\xc3\xa9glages_list", false},
      {"NUL inside", std::string("settings\0list", 13), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandTable::well_formed(c.name), c.accepted) << c.label;
    // A new table for each name, so a fault found for one name cannot show up in the check of the
    // next.
    CommandTable table;
    table.add({c.name, CommandKind::Async, answer_null});
    EXPECT_EQ(table.check().ok(), c.accepted) << c.label;
    // Lookup agrees with the check: an ill-formed name is not found even though it was added.
    EXPECT_EQ(table.find(c.name) != nullptr, c.accepted) << c.label;
  }
}

TEST(CommandTableCheck, AnEntryWithoutAHandlerIsRefused) {
  CommandTable table;
  table.add({"menu_nothing", CommandKind::Async, nullptr});
  auto checked = table.check();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "the command table is unsound: command `menu_nothing` has no handler");
}

TEST(CommandTableCheck, TheProgramTableIsSoundAndSorted) {
  CommandTable table = app::build_command_table();
  ASSERT_TRUE(table.check().ok()) << table.check().error().message();
  auto names = table.names();
  // names() has to be sorted because command_names.cpp prints the list in the order it gets and
  // promises sorted lines.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "shell_reveal_in_finder"), names.end());
}

TEST(Responder, AnswersOnlyOnce) {
  int calls = 0;
  Responder r([&](bool, Json) { ++calls; });
  // Copies share the record of having answered, so the late reject through the copy is dropped
  // after the resolve through the original.
  Responder copy = r;
  r.resolve(1);
  copy.reject("late");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tvl
