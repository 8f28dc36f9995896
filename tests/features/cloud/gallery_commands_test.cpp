// Galleries, folders, share lists and gallery rosters through the real
// dispatcher against the fake service: strict reading of the replies, the
// request bodies as sent (keys sorted), and ids refused before any request.
#include <gtest/gtest.h>

#include "features/cloud/cloud_fixture.h"

namespace tvl::features::cloud {
namespace {

// Builds the smallest gallery reply the readers accept, an object with nothing but an id, for the
// tests that follow. They set or script what the fake service answers, send a command through the
// fixture and compare the answer or error text in full. Bodies are compared as sent, and for
// refused input the tests count the logged requests before and after to show that nothing went
// out. A missing member, a null one and an empty one are often treated differently, and much of
// the file pins down those differences.
Json gallery(const std::string& id) { return {{"gallery_id", id}}; }

TEST_F(CloudCommands, GalleryListReadsStrictly) {
  EXPECT_EQ(call("cloud_list_galleries").error(), "Not signed in to Tarnsvale Cloud");
  sign_in();
  // The first entry carries a key the reader does not know, `extra`, and still reads. Replies may
  // hold unknown keys, while command arguments may not.
  service_.state(
      {{"galleries",
        Json::array({{{"gallery_id", "g-1"}, {"gallery_title", "Finals"}, {"photo_count", 12}, {"extra", true}},
                     gallery("g-2")})}});
  auto list = call("cloud_list_galleries");
  ASSERT_TRUE(list.ok) << list.error();
  ASSERT_EQ(list.value.size(), 2u);
  // The service sent only the id, so the other eleven fields come out as null. Comparing the full
  // dump fixes their order as well.
  EXPECT_EQ(list.value[1].dump(),
            R"({"gallery_id":"g-2","gallery_title":null,"event_date":null,"status":null,"visibility":null,)"
            R"("downloads_enabled":null,"photo_count":null,"athlete_count":null,"cover_url":null,"folder_id":null,)"
            R"("created_at":null,"photographer_id":null})");
  EXPECT_EQ(list.value[0]["photo_count"], 12);

  struct Case {
    Json reply;
    const char* answer;  // the dump of the list, or the error
    bool ok;
  };
  // A missing `galleries` member gives an empty list, but a null one is an error. One bad entry
  // fails the whole list: in the row with two galleries the first is complete, yet nothing is
  // returned. The count 2.5 is refused, not rounded.
  const Case cases[] = {
      {Json::object(), "[]", true},
      {Json::array({gallery("x")}), "[]", true},  // not an object: no member
      {{{"galleries", Json::array()}}, "[]", true},
      {{{"galleries", nullptr}}, "Couldn't parse the gallery list: invalid type: null, expected a sequence", false},
      {{{"galleries", Json::array({{{"gallery_id", "g"}, {"photo_count", 2.5}}})}},
       "Couldn't parse the gallery list: invalid type: floating point `2.5`, expected i64",
       false},
      {{{"galleries", Json::array({gallery("g"), {{"gallery_title", "no id"}}})}},
       "Couldn't parse the gallery list: missing field `gallery_id`",
       false},
      {{{"galleries", Json::array({{{"gallery_id", "g"}, {"downloads_enabled", "yes"}}})}},
       "Couldn't parse the gallery list: invalid type: string \"yes\", expected a boolean",
       false},
  };
  for (const auto& c : cases) {
    // Queued inside the loop, so each reply is used up by the call right after it and cannot reach
    // the next row.
    service_.script({{"method", "GET"}, {"path", "/api/galleries"}, {"json", c.reply}});
    auto a = call("cloud_list_galleries");
    EXPECT_EQ(a.ok, c.ok) << c.reply.dump();
    EXPECT_EQ(a.ok ? a.value.dump() : a.error(), c.answer) << c.reply.dump();
  }
}

TEST_F(CloudCommands, GalleryCreateAndUpdateBodies) {
  sign_in();
  // Create: the title trimmed, a blank date and an empty folder left out.
  auto created = call("cloud_create_gallery",
                      {{"input", {{"title", "  Spring Finals \t"}, {"event_date", "   "}, {"folder_id", ""}}}});
  ASSERT_TRUE(created.ok) << created.error();
  EXPECT_EQ(last_body("POST", "/api/galleries"), R"({"gallery_title":"Spring Finals"})");
  EXPECT_EQ(created.value["gallery_title"], "Spring Finals");
  // The id is made by the service, so the updates below use the one from this reply.
  const std::string id = created.value["gallery_id"].get<std::string>();
  // The other side of the trimming: a date with spaces around it is sent without them, and a
  // folder id that is present is passed on.
  ASSERT_TRUE(
      call("cloud_create_gallery", {{"input", {{"title", "B"}, {"event_date", " 2027-05-01 "}, {"folder_id", "f-9"}}}})
          .ok);
  EXPECT_EQ(last_body("POST", "/api/galleries"),
            R"({"event_date":"2027-05-01","folder_id":"f-9","gallery_title":"B"})");

  // Update bodies, each compared with its sorted form as sent.
  struct Case {
    Json input;
    const char* body;
  };
  // An update has to tell "leave alone" from "clear". A blank date is sent as null, where create
  // leaves it out, and the folder is sent only when `set_folder` is true, with an empty or missing
  // id becoming null. A null `downloads_enabled` counts as not given and is missing from the body.
  const Case bodies[] = {
      {{{"event_date", " "}}, R"({"event_date":null})"},
      {{{"set_folder", true}}, R"({"folder_id":null})"},
      {{{"set_folder", true}, {"folder_id", ""}}, R"({"folder_id":null})"},
      {{{"title", " New "},
        {"visibility", "password"},
        {"downloads_enabled", false},
        {"set_folder", true},
        {"folder_id", "f-2"},
        {"event_date", "2027-06-01"}},
       R"({"downloads_enabled":false,"event_date":"2027-06-01","folder_id":"f-2","gallery_title":"New","visibility":"password"})"},
      {{{"downloads_enabled", nullptr}, {"visibility", "public"}}, R"({"visibility":"public"})"},
  };
  for (const auto& c : bodies) {
    auto a = call("cloud_update_gallery", {{"galleryId", id}, {"input", c.input}});
    ASSERT_TRUE(a.ok) << c.input.dump() << ": " << a.error();
    EXPECT_EQ(last_body("PUT", "/api/galleries/"), c.body) << c.input.dump();
    EXPECT_EQ(last_path("PUT", "/api/galleries/"), "/api/galleries/" + id);
    // The answer to an update has the same twelve fields as an entry of the gallery list.
    EXPECT_EQ(a.value.size(), 12u);
  }

  // Refusals: none makes a request.
  const auto puts = service_.requests("PUT", "/api/galleries/").size();
  // In these rows `body` holds the expected error. A `folder_id` without `set_folder` is ignored,
  // which leaves nothing to update. The visibility must match exactly, so a capital or a leading
  // space is refused. The row with two faults gets the title message, so the title is checked
  // before the visibility. The folder id is not trimmed either.
  const Case refused[] = {
      {{{"folder_id", "f-1"}}, "Nothing to update."},
      {Json::object(), "Nothing to update."},
      {{{"visibility", "Public"}}, "Invalid visibility value"},
      {{{"visibility", " public"}}, "Invalid visibility value"},
      {{{"title", "  "}, {"visibility", "bad"}}, "Gallery title can't be empty."},
      {{{"set_folder", true}, {"folder_id", " f-1"}}, "Invalid gallery id"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(call("cloud_update_gallery", {{"galleryId", id}, {"input", c.input}}).error(), c.body) << c.input.dump();
  }
  // `set_folder` may be left out but not be null, unlike `downloads_enabled` above.
  EXPECT_FALSE(call("cloud_update_gallery", {{"galleryId", id}, {"input", {{"set_folder", nullptr}}}}).ok);
  // These ids would become part of the request path, where "../g" or "g/1" would point to a
  // different address. An empty id is refused too, since it would leave the path of the whole
  // collection.
  for (const char* bad : {"g/1", "../g", "", "g 1", "g_1"}) {
    EXPECT_EQ(call("cloud_update_gallery", {{"galleryId", bad}, {"input", {{"title", "x"}}}}).error(),
              "Invalid gallery id");
    EXPECT_EQ(call("cloud_delete_gallery", {{"galleryId", bad}}).error(), "Invalid gallery id");
  }
  // The count equals the one taken before the refusals, so none of them reached the service. The
  // deletes tried in the loop must have left no request at all.
  EXPECT_EQ(service_.requests("PUT", "/api/galleries/").size(), puts);
  EXPECT_TRUE(service_.requests("DELETE", "/api/galleries").empty());
  EXPECT_EQ(call("cloud_create_gallery", {{"input", {{"title", " "}}}}).error(), "Give the gallery a title.");
  EXPECT_EQ(call("cloud_create_gallery", {{"input", {{"title", "T"}, {"folder_id", " f"}}}}).error(),
            "Invalid gallery id");
  // The title key is absent here, not blank, so the input fails to read; the wording is not
  // compared.
  EXPECT_FALSE(call("cloud_create_gallery", {{"input", {{"event_date", "x"}}}}).ok);

  // Replies without the gallery, or with one that does not read.
  const std::pair<Json, const char*> replies[] = {
      {{{"ok", true}}, "Create-gallery response missing gallery"},
      {Json::array({gallery("g")}), "Create-gallery response missing gallery"},
      {{{"gallery", nullptr}}, "Couldn't parse the created gallery: invalid type: null, expected struct CloudGallery"},
  };
  // A reply without a `gallery` member, including one that is an array, gets the "missing"
  // message. A member that is there but null gets the parse message.
  for (const auto& [reply, text] : replies) {
    service_.script({{"method", "POST"}, {"path", "/api/galleries"}, {"json", reply}});
    EXPECT_EQ(call("cloud_create_gallery", {{"input", {{"title", "T"}}}}).error(), text);
  }
  // The full path with the id is scripted, so this reply meets only the update of the gallery
  // created above.
  service_.script({{"method", "PUT"}, {"path", "/api/galleries/" + id}, {"json", Json::object()}});
  EXPECT_EQ(call("cloud_update_gallery", {{"galleryId", id}, {"input", {{"title", "x"}}}}).error(),
            "Update response missing gallery");

  // Delete answers null whatever the reply holds; the service's refusal is
  // its own message.
  service_.script({{"method", "DELETE"}, {"path", "/api/galleries/" + id}, {"json", Json::array({1, 2})}});
  auto deleted = call("cloud_delete_gallery", {{"galleryId", id}});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(call("cloud_delete_gallery", {{"galleryId", "g-404"}}).error(), "Gallery not found");
}

TEST_F(CloudCommands, FolderIdListsKeepNullApartFromEmpty) {
  sign_in();
  // The access lists cover the three forms: an empty list, a filled one and an explicit null. Two
  // further lists, `folder_admin_folder_ids` and `downloadable_folder_ids`, are not set at all.
  service_.state({{"folders", Json::array({{{"folder_id", "f-1"}, {"folder_name", "2027"}, {"sort_order", -3}},
                                           {{"folder_id", "f-2"}, {"parent_folder_id", "f-1"}}})},
                  {"folder_access",
                   {{"uploadable_folder_ids", Json::array()},
                    {"manageable_folder_ids", {"f-1"}},
                    {"managed_folder_ids", nullptr}}}});
  auto access = call("cloud_list_folders");
  ASSERT_TRUE(access.ok) << access.error();
  // The empty list stays [] while the null list and the two absent ones become null, so a caller
  // can tell "none allowed" from "not stated". The negative sort order passes through unchanged.
  EXPECT_EQ(access.value.dump(),
            R"({"folders":[{"folder_id":"f-1","folder_name":"2027","parent_folder_id":null,"sort_order":-3},)"
            R"({"folder_id":"f-2","folder_name":null,"parent_folder_id":"f-1","sort_order":null}],)"
            R"("manageable_folder_ids":["f-1"],"folder_admin_folder_ids":null,"uploadable_folder_ids":[],)"
            R"("managed_folder_ids":null,"downloadable_folder_ids":null})");

  struct Case {
    Json reply;
    const char* error;  // null: reads
  };
  // Only `folders` falls back to an empty list when it is absent; given as null it is an error.
  // The id lists are checked element by element, so ["f", 3] fails at the number although its
  // first element is fine.
  const Case cases[] = {
      {Json::object(), nullptr},
      {{{"folders", nullptr}}, "Couldn't parse the folder list: invalid type: null, expected a sequence"},
      {{{"folders", Json::array()}, {"downloadable_folder_ids", {"f", 3}}},
       "Couldn't parse the folder list: invalid type: integer `3`, expected a string"},
      {{{"folders", Json::array({{{"folder_name", "x"}}})}},
       "Couldn't parse the folder list: missing field `folder_id`"},
      {{{"folders", Json::array({{{"folder_id", "f"}, {"sort_order", 2.5}}})}},
       "Couldn't parse the folder list: invalid type: floating point `2.5`, expected i64"},
      {{{"folders", Json::array({{{"folder_id", "f"}, {"sort_order", "2"}}})}},
       "Couldn't parse the folder list: invalid type: string \"2\", expected i64"},
      {"x", "Couldn't parse the folder list: invalid type: string \"x\", expected struct CloudFolderAccess"},
  };
  for (const auto& c : cases) {
    service_.script({{"method", "GET"}, {"path", "/api/folders"}, {"json", c.reply}});
    auto a = call("cloud_list_folders");
    // A null `error` marks the row that should read. It is tested first because the comparison in
    // the other branch needs real text.
    if (c.error == nullptr) {
      ASSERT_TRUE(a.ok) << a.error();
      EXPECT_EQ(a.value.dump(),
                R"({"folders":[],"manageable_folder_ids":null,"folder_admin_folder_ids":null,)"
                R"("uploadable_folder_ids":null,"managed_folder_ids":null,"downloadable_folder_ids":null})");
    } else {
      EXPECT_EQ(a.error(), c.error) << c.reply.dump();
    }
  }
}

TEST_F(CloudCommands, FolderCreate) {
  sign_in();
  // The tab and spaces around the name are trimmed, and an empty parent id is left out of the
  // body, not sent as null.
  auto made = call("cloud_create_folder", {{"input", {{"name", "\t Varsity  "}, {"parent_folder_id", ""}}}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(last_body("POST", "/api/folders"), R"({"folder_name":"Varsity"})");
  // Folders have four fields in the answer, whichever of them the service filled in.
  EXPECT_EQ(made.value.size(), 4u);
  ASSERT_TRUE(call("cloud_create_folder", {{"input", {{"name", "Sub"}, {"parent_folder_id", "f-1"}}}}).ok);
  EXPECT_EQ(last_body("POST", "/api/folders"), R"({"folder_name":"Sub","parent_folder_id":"f-1"})");

  const auto posts = service_.requests("POST", "/api/folders").size();
  EXPECT_EQ(call("cloud_create_folder", {{"input", {{"name", " \t "}}}}).error(), "Give the folder a name.");
  // Parent ids are checked as they stand: the leading space is not trimmed, and the slash and
  // question mark are refused like any other character outside the id rule.
  for (const char* bad : {" f-1", "f/1", "f?x=1"}) {
    EXPECT_EQ(call("cloud_create_folder", {{"input", {{"name", "x"}, {"parent_folder_id", bad}}}}).error(),
              "Invalid gallery id");
  }
  EXPECT_FALSE(call("cloud_create_folder", {{"input", {{"name", 5}}}}).ok);
  // Covers all refusals since `posts` was taken: the blank name, the three parent ids and the name
  // given as a number.
  EXPECT_EQ(service_.requests("POST", "/api/folders").size(), posts);

  // The same split as for galleries: without a `folder` member the message says it is missing, and
  // with a null one it says the folder could not be parsed.
  const std::pair<Json, const char*> replies[] = {
      {{{"ok", true}}, "Create-folder response missing folder"},
      {Json::array(), "Create-folder response missing folder"},
      {{{"folder", nullptr}}, "Couldn't parse the created folder: invalid type: null, expected struct CloudFolder"},
  };
  for (const auto& [reply, text] : replies) {
    service_.script({{"method", "POST"}, {"path", "/api/folders"}, {"json", reply}});
    EXPECT_EQ(call("cloud_create_folder", {{"input", {{"name", "x"}}}}).error(), text);
  }
}

TEST_F(CloudCommands, SharesAndGalleryRoster) {
  sign_in();
  // The second share belongs to another gallery and must not show up in the answer for g-1, which
  // is why the list below has one entry.
  service_.state({{"shares", Json::array({{{"share_id", "s-1"}, {"gallery_id", "g-1"}, {"password_plain", "pw"}},
                                          {{"share_id", "s-2"}, {"gallery_id", "g-2"}}})},
                  {"scoped_roster", {{"g-1", Json::array({{{"person_id", "p-1"}, {"name", "Ann"}}})}}}});
  auto shares = call("cloud_list_shares", {{"galleryId", "g-1"}});
  ASSERT_TRUE(shares.ok) << shares.error();
  ASSERT_EQ(shares.value.size(), 1u);
  EXPECT_EQ(shares.value[0].size(), 14u);
  EXPECT_EQ(shares.value[0]["password_plain"], "pw");
  // The request asks for the passwords explicitly with `include_password=true`, and the plain
  // password checked above is handed on to the caller.
  EXPECT_EQ(last_path("GET", "/api/gallery-shares"), "/api/gallery-shares?gallery_id=g-1&include_password=true");

  auto roster = call("cloud_gallery_roster", {{"galleryId", "g-1"}});
  ASSERT_TRUE(roster.ok) << roster.error();
  EXPECT_EQ(roster.value.dump(),
            R"([{"person_id":"p-1","name":"Ann","jersey_number":null,"position":null,"team_name":null,)"
            R"("headshot_url":null,"is_indexed":null}])");
  EXPECT_EQ(last_path("GET", "/api/headshots/scoped"), "/api/headshots/scoped?gallery_id=g-1");
  // No roster was set up for g-2, and the command still succeeds.
  ASSERT_TRUE(call("cloud_gallery_roster", {{"galleryId", "g-2"}}).ok);

  // The two commands expect different shapes. Share links come inside an object, where a missing
  // `shares` member means an empty list; a roster is a bare array, so an object around it is
  // refused. A jersey number has to be text, so the integer 7 fails.
  const struct {
    const char* command;
    const char* path;
    Json reply;
    const char* answer;
  } cases[] = {
      {"cloud_list_shares", "/api/gallery-shares", Json::object(), "[]"},
      {"cloud_list_shares",
       "/api/gallery-shares",
       {{"shares", nullptr}},
       "Couldn't parse the share links: invalid type: null, expected a sequence"},
      {"cloud_list_shares",
       "/api/gallery-shares",
       {{"shares", Json::array({{{"gallery_id", "g-1"}}})}},
       "Couldn't parse the share links: missing field `share_id`"},
      {"cloud_gallery_roster", "/api/headshots/scoped", Json::array(), "[]"},
      {"cloud_gallery_roster",
       "/api/headshots/scoped",
       {{"people", Json::array()}},
       "Couldn't parse the roster: invalid type: map, expected a sequence"},
      {"cloud_gallery_roster", "/api/headshots/scoped", Json::array({{{"person_id", "p"}, {"jersey_number", 7}}}),
       "Couldn't parse the roster: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    service_.script({{"method", "GET"}, {"path", c.path}, {"json", c.reply}});
    auto a = call(c.command, {{"galleryId", "g-1"}});
    EXPECT_EQ(a.ok ? a.value.dump() : a.error(), c.answer) << c.command << " " << c.reply.dump();
  }
  // The size of the whole log is compared, so a request of any method or path would be noticed.
  const auto before = service_.log().size();
  EXPECT_EQ(call("cloud_list_shares", {{"galleryId", "g 1"}}).error(), "Invalid gallery id");
  EXPECT_EQ(call("cloud_gallery_roster", {{"galleryId", "g/1"}}).error(), "Invalid gallery id");
  EXPECT_EQ(service_.log().size(), before);
}

// The generated readers refuse a misspelt or mistyped key at any depth, and
// the gallery id under either spelling, before any request is sent.
TEST_F(CloudCommands, ArgumentFaultsAreRefusedBeforeAnyRequest) {
  sign_in();
  // Taken after `sign_in`, whose own requests are already in the log.
  const auto before = service_.log().size();
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Each error names the argument at fault and the command. One unknown key inside `input` is
  // enough for a refusal, even with a valid title beside it. A mistyped gallery id is reported
  // under the spelling the caller used, while a missing one is reported as `galleryId`.
  const Case cases[] = {
      {"cloud_create_gallery", Json::object(),
       "invalid args `input` for command `cloud_create_gallery`: command cloud_create_gallery missing required key "
       "input"},
      {"cloud_create_gallery",
       {{"input", {{"title", "Finals"}, {"titel", "x"}}}},
       "invalid args `input` for command `cloud_create_gallery`: unknown field `titel`, expected one of `title`, "
       "`event_date`, `folder_id`"},
      {"cloud_create_gallery",
       {{"input", {{"title", 3}}}},
       "invalid args `input` for command `cloud_create_gallery`: invalid type: integer `3`, expected a string"},
      {"cloud_create_gallery",
       {{"input", "Finals"}},
       "invalid args `input` for command `cloud_create_gallery`: invalid type: string \"Finals\", expected struct "
       "CloudCreateGalleryInput"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}, {"input", {{"downloads_enabled", "yes"}}}},
       "invalid args `input` for command `cloud_update_gallery`: invalid type: string \"yes\", expected a boolean"},
      {"cloud_update_gallery",
       {{"galleryId", "g-1"}},
       "invalid args `input` for command `cloud_update_gallery`: command cloud_update_gallery missing required key "
       "input"},
      {"cloud_create_folder",
       {{"input", {{"name", "Teams"}, {"parent", "f-1"}}}},
       "invalid args `input` for command `cloud_create_folder`: unknown field `parent`, expected one of `name`, "
       "`parent_folder_id`"},
      {"cloud_delete_gallery", Json::object(),
       "invalid args `galleryId` for command `cloud_delete_gallery`: command cloud_delete_gallery missing required key "
       "galleryId"},
      {"cloud_delete_gallery",
       {{"gallery_id", 5}},
       "invalid args `gallery_id` for command `cloud_delete_gallery`: invalid type: integer `5`, expected a string"},
      {"cloud_list_shares",
       {{"galleryId", Json::array({"g-1"})}},
       "invalid args `galleryId` for command `cloud_list_shares`: invalid type: sequence, expected a string"},
      {"cloud_search_photos",
       {{"person", "Pat"}, {"gallery_id", true}, {"limit", 10}, {"offset", 0}},
       "invalid args `gallery_id` for command `cloud_search_photos`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(service_.log().size(), before);
  // The first spelling still reads as the id.
  service_.state({{"galleries", Json::array({gallery("g-1")})}, {"shares", Json::array()}});
  // `gallery_id` works in place of `galleryId`, and the request that follows is the same as the
  // one for the other spelling.
  auto shares = call("cloud_list_shares", {{"gallery_id", "g-1"}});
  ASSERT_TRUE(shares.ok) << shares.error();
  EXPECT_EQ(last_path("GET", "/api/gallery-shares"), "/api/gallery-shares?gallery_id=g-1&include_password=true");
}

}  // namespace
}  // namespace tvl::features::cloud
