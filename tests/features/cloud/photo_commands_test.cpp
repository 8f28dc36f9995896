// Photos, face matches and downloads through the real dispatcher against
// the fake service: the paths and bodies as sent, strict pages, the delete
// tally with its progress events, and the download listing.
#include <gtest/gtest.h>

#include "features/cloud/cloud_fixture.h"
#include "support/private_home.h"

namespace tvl::features::cloud {
namespace {

// Each record holds nothing but its `photo_id`, numbered from zero: `photo_list(3, "p-")` gives
// `p-0`, `p-1` and `p-2`. Starting from `Json::array()` makes a count of zero an empty list and
// not null.
Json photo_list(int n, const std::string& prefix) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"photo_id", prefix + std::to_string(i)}});
  return out;
}

// Returns copies, in the order the app recorded them. Nothing is cleared here, so a test that
// calls a command twice must read its events, or note their count, before the second call.
std::vector<std::pair<std::string, Json>> events_named(test::RecordingApp& app, const std::string& name) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& e : app.events()) {
    if (e.first == name) out.push_back(e);
  }
  return out;
}

TEST_F(CloudCommands, PhotoListPathsAndPages) {
  sign_in();
  service_.state({{"gallery_photos", {{"g-1", photo_list(3, "p-")}}}});
  // A limit of 0 is raised to 1 and not taken as "no limit". With offset 1 of three photos the
  // page holds one record, while `total` still counts the whole gallery.
  auto page = call("cloud_list_photos", {{"galleryId", "g-1"}, {"limit", 0}, {"offset", 1}});
  ASSERT_TRUE(page.ok) << page.error();
  EXPECT_EQ(page.value["photos"].size(), 1u);
  // The stored record has one key, yet 47 come back: the command answers with its full set of
  // fields whatever the service left out. A field added to or dropped from the photo record
  // changes this number, here and in the update test.
  EXPECT_EQ(page.value["photos"][0].size(), 47u);
  EXPECT_EQ(page.value["total"], 3);
  EXPECT_TRUE(page.value["named_count"].is_null());
  EXPECT_EQ(last_path("GET", "/api/galleries/g-1/photos"), "/api/galleries/g-1/photos?limit=1&offset=1");

  // The other end of the range: 500 is cut to 200, while the large offset passes through as given.
  // A search that is blank or null leaves no `search` parameter at all, not an empty one.
  const std::pair<Json, const char*> paths[] = {
      {{{"limit", 500}, {"offset", 1000000}, {"search", "   "}}, "/api/galleries/g-1/photos?limit=200&offset=1000000"},
      {{{"limit", 50}, {"offset", 0}, {"search", nullptr}}, "/api/galleries/g-1/photos?limit=50&offset=0"},
      // The search cannot add a parameter of its own.
      {{{"limit", 10}, {"offset", 0}, {"search", " Ann & Zoë&limit=1 "}},
       "/api/galleries/g-1/photos?limit=10&offset=0&search=Ann%20%26%20Zo%C3%AB%26limit%3D1"},
  };
  for (const auto& [args, path] : paths) {
    // The table entries are const, so the gallery id is added to a copy.
    Json a = args;
    a["galleryId"] = "g-1";
    ASSERT_TRUE(call("cloud_list_photos", a).ok) << a.dump();
    EXPECT_EQ(last_path("GET", "/api/galleries/g-1/photos"), path);
  }

  // A null error marks a reply that must be accepted. An empty object is a valid page, but a
  // `photos` key that is present and null is not: absent and null are told apart.
  const std::pair<Json, const char*> replies[] = {
      {Json::object(), nullptr},
      {{{"photos", nullptr}}, "Couldn't parse the photo list: invalid type: null, expected a sequence"},
      {{{"total", 3.5}}, "Couldn't parse the photo list: invalid type: floating point `3.5`, expected i64"},
      {{{"total", "3"}}, "Couldn't parse the photo list: invalid type: string \"3\", expected i64"},
      {{{"photos", Json::array({{{"photo_id", "p"}, {"width", "wide"}}})}},
       "Couldn't parse the photo list: invalid type: string \"wide\", expected i64"},
      {{{"photos", Json::array({{{"title", "no id"}}})}}, "Couldn't parse the photo list: missing field `photo_id`"},
  };
  for (const auto& [reply, error] : replies) {
    // The reply is scripted anew in each round, just before the one call that uses it up.
    service_.script({{"method", "GET"}, {"path", "/api/galleries/g-1/photos"}, {"json", reply}});
    auto a = call("cloud_list_photos", {{"galleryId", "g-1"}, {"limit", 10}, {"offset", 0}});
    if (error == nullptr) {
      ASSERT_TRUE(a.ok) << a.error();
      // Comparing the dumped text pins the key order as well as the values, and shows that absent
      // counts are passed on as null, not as 0.
      EXPECT_EQ(a.value.dump(), R"({"photos":[],"total":null,"named_count":null,"limit":null,"offset":null})");
    } else {
      EXPECT_EQ(a.error(), error) << reply.dump();
    }
  }
  // The log covers requests of every kind, so an unchanged size proves that the id with slashes
  // and dots was refused before anything went out.
  const auto before = service_.log().size();
  EXPECT_EQ(call("cloud_list_photos", {{"galleryId", "g-1/../x"}, {"limit", 1}, {"offset", 0}}).error(),
            "Invalid gallery id");
  EXPECT_EQ(service_.log().size(), before);
}

TEST_F(CloudCommands, PhotoUpdateSendsOnlyEditableKeys) {
  sign_in();
  service_.state({{"gallery_photos", {{"g-1", photo_list(1, "p-")}}}});
  auto updated = call(
      "cloud_update_photo",
      {{"photoId", "p-0"}, {"fields", {{"headline", "Final"}, {"city", nullptr}, {"approved_people", "Ann Lee"}}}});
  ASSERT_TRUE(updated.ok) << updated.error();
  // The body lists its keys by name, not in the order the caller gave them, and the null `city` is
  // kept. The path argument matches by its beginning, which is why `/api/photos/` finds the
  // request for `p-0`.
  EXPECT_EQ(last_body("PUT", "/api/photos/"), R"({"approved_people":"Ann Lee","city":null,"headline":"Final"})");
  EXPECT_EQ(last_path("PUT", "/api/photos/"), "/api/photos/p-0");
  // The answer is the photo record itself, already taken out of the `photo` wrapper that the
  // service replies with.
  EXPECT_EQ(updated.value["headline"], "Final");
  EXPECT_EQ(updated.value.size(), 47u);
  // One null is an edit in its own right: clearing a single field must not be mistaken for having
  // nothing to update.
  ASSERT_TRUE(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"headline", nullptr}}}}).ok);
  EXPECT_EQ(last_body("PUT", "/api/photos/"), R"({"headline":null})");

  // A key left out is not sent at all, and one sent as null is sent as
  // null: leaving a field alone and clearing it are two different edits.
  ASSERT_TRUE(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"city", nullptr}, {"credit", ""}}}}).ok);
  EXPECT_EQ(last_body("PUT", "/api/photos/"), R"({"city":null,"credit":""})");

  // A key that cannot be edited (another spelling, a key of the service's
  // own, a misspelling) is refused by name, and nothing is sent.
  const auto puts = service_.requests("PUT", "/api/photos/").size();
  // Each bad key travels beside a valid `headline`, so dropping the unknown key and sending the
  // rest would fail here too: one bad key refuses the whole edit.
  for (const char* key : {"photo_id", "Headline", "variant_token", "bogus"}) {
    const auto refusal =
        call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"headline", "x"}, {key, "y"}}}}).error();
    // Only the start of the message is compared, because the list of accepted names goes on after
    // `headline`.
    EXPECT_TRUE(
        refusal.starts_with(std::string("invalid args `fields` for command `cloud_update_photo`: unknown field `") +
                            key + "`, expected one of `approved_people`, `headline`"))
        << refusal;
  }
  EXPECT_EQ(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"headline", 1}}}}).error(),
            "invalid args `fields` for command `cloud_update_photo`: `headline`: invalid type: integer `1`, expected a "
            "string");
  // An empty object is well formed but holds no edit, so it gets its own message. A bad photo id
  // shares the wording used for a bad gallery id, and an array in place of the object fails
  // without its text being pinned.
  EXPECT_EQ(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", Json::object()}}).error(), "Nothing to update.");
  EXPECT_EQ(call("cloud_update_photo", {{"photoId", "p/0"}, {"fields", {{"headline", "x"}}}}).error(),
            "Invalid gallery id");
  EXPECT_FALSE(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", Json::array()}}).ok);
  EXPECT_EQ(service_.requests("PUT", "/api/photos/").size(), puts);

  // These two replies follow the count above because their requests do go out. A `photo` that is
  // null is a parse error, while a reply with no `photo` key is reported as missing.
  service_.script({{"method", "PUT"}, {"path", "/api/photos/p-0"}, {"json", {{"photo", nullptr}}}});
  EXPECT_EQ(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"city", "Oslo"}}}}).error(),
            "Couldn't parse the updated photo: invalid type: null, expected struct CloudPhoto");
  service_.script({{"method", "PUT"}, {"path", "/api/photos/p-0"}, {"json", {{"ok", true}}}});
  EXPECT_EQ(call("cloud_update_photo", {{"photoId", "p-0"}, {"fields", {{"city", "Oslo"}}}}).error(),
            "Update response missing photo");
}

TEST_F(CloudCommands, PhotoDeleteTalliesEachId) {
  sign_in();
  service_.state({{"gallery_photos", {{"g-1", photo_list(3, "p-")}}}});
  // A bad middle id: two requests, three events, and the tally.
  auto r = call("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", {"p-0", "../p-1", "p-2"}}});
  ASSERT_TRUE(r.ok) << r.error();
  // A failed entry reads as the id, a colon and the reason. The bad id does not stop the run:
  // `p-2` after it is still deleted.
  EXPECT_EQ(r.value.dump(), R"({"deleted":2,"failed":["../p-1: invalid photo id"]})");
  auto deletes = service_.requests("DELETE", "/api/galleries/");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0]["path"], "/api/galleries/g-1/photos/p-0");
  EXPECT_EQ(deletes[1]["path"], "/api/galleries/g-1/photos/p-2");
  auto events = events_named(harness_.app(), "cloud-delete-progress");
  ASSERT_EQ(events.size(), 3u);
  // One event follows each id, including the one refused without a request. `done` counts ids
  // dealt with, not photos deleted, so the last event has `done` 3 and `failed` 1 while the tally
  // says 2 deleted.
  EXPECT_EQ(events[0].second.dump(), R"({"kind":"delete","done":1,"total":3,"failed":0,"filename":""})");
  EXPECT_EQ(events[1].second["failed"], 1);
  EXPECT_EQ(events[2].second["done"], 3);
  EXPECT_EQ(events[2].second["failed"], 1);

  // The service refusing every photo is a tally, not an error; a repeated id
  // is sent again.
  auto refused = call("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", {"p-0", "p-0"}}});
  ASSERT_TRUE(refused.ok) << refused.error();
  EXPECT_EQ(refused.value.dump(), R"({"deleted":0,"failed":["p-0: Photo not found","p-0: Photo not found"]})");
  EXPECT_EQ(service_.requests("DELETE", "/api/galleries/").size(), 4u);

  // Both calls pass an empty list, and the first has a bad gallery id as well: its message shows
  // that the gallery id is checked before the selection. Neither call may emit an event or send a
  // request.
  const auto events_before = harness_.app().events().size();
  EXPECT_EQ(call("cloud_delete_photos", {{"galleryId", "g_1"}, {"photoIds", Json::array()}}).error(),
            "Invalid gallery id");
  EXPECT_EQ(call("cloud_delete_photos", {{"galleryId", "g-1"}, {"photoIds", Json::array()}}).error(),
            "No photos selected.");
  EXPECT_EQ(harness_.app().events().size(), events_before);
  EXPECT_EQ(service_.requests("DELETE", "/api/galleries/").size(), 4u);
}

TEST_F(CloudCommands, MatchListAndReview) {
  sign_in();
  // The second match carries only its ids, to show what the command fills in when the optional
  // fields are absent.
  service_.state({{"matches", Json::array({{{"match_id", "m-1"},
                                            {"photo_id", "p-1"},
                                            {"gallery_id", "g-1"},
                                            {"status", "pending"},
                                            {"similarity_score", 1},
                                            {"bounding_box", {{"left", 0.25}, {"top", 0.5}}}},
                                           {{"match_id", "m-2"}, {"photo_id", "p-2"}, {"gallery_id", "g-1"}}})}});
  auto page = call("cloud_list_matches", {{"galleryId", "g-1"}, {"status", nullptr}, {"limit", 10000}, {"offset", 0}});
  ASSERT_TRUE(page.ok) << page.error();
  // The limit is capped at 500 here, not at the 200 used for photos, and a null status adds no
  // parameter.
  EXPECT_EQ(last_path("GET", "/api/face/matches"), "/api/face/matches?gallery_id=g-1&limit=500&offset=0");
  ASSERT_EQ(page.value["matches"].size(), 2u);
  EXPECT_EQ(page.value["total"], 2);
  const Json& m = page.value["matches"][0];
  EXPECT_EQ(m.size(), 19u);
  // The service sent the integer 1 and the score comes back as a float. The text is compared
  // because as numbers 1 and 1.0 would be equal.
  EXPECT_EQ(m["similarity_score"].dump(), "1.0");
  // A partial box keeps its shape with null for the missing sides, while a match without any box
  // gets a single null.
  EXPECT_EQ(m["bounding_box"].dump(), R"({"top":0.5,"left":0.25,"width":null,"height":null})");
  EXPECT_TRUE(page.value["matches"][1]["bounding_box"].is_null());

  // 4000000000 is above 2147483647, the largest signed 32-bit value, so this offset would come out
  // wrong if it passed through an `int` on its way to the query.
  ASSERT_TRUE(
      call("cloud_list_matches", {{"galleryId", "g-1"}, {"status", "pending"}, {"limit", 0}, {"offset", 4000000000u}})
          .ok);
  EXPECT_EQ(last_path("GET", "/api/face/matches"),
            "/api/face/matches?gallery_id=g-1&limit=1&offset=4000000000&status=pending");
  const auto lists = service_.requests("GET", "/api/face/matches").size();
  // The filter is matched exactly: case counts, and an empty string is refused where null means no
  // filter.
  for (const char* bad : {"Pending", "", "all"}) {
    EXPECT_EQ(call("cloud_list_matches", {{"galleryId", "g-1"}, {"status", bad}, {"limit", 1}, {"offset", 0}}).error(),
              "Invalid match status filter");
  }
  // Both the gallery id and the status are bad here, and the message shows that the gallery id is
  // checked first.
  EXPECT_EQ(call("cloud_list_matches", {{"galleryId", "g_1"}, {"status", "x"}, {"limit", 1}, {"offset", 0}}).error(),
            "Invalid gallery id");
  EXPECT_EQ(service_.requests("GET", "/api/face/matches").size(), lists);

  // As with photos, an empty object is a valid empty page. A match needs more than its own id:
  // without `photo_id` the whole list is refused, not just that record.
  const std::pair<Json, const char*> replies[] = {
      {Json::object(), nullptr},
      {{{"matches", Json::array({{{"match_id", "m"}}})}}, "Couldn't parse the match list: missing field `photo_id`"},
      {{{"matches", Json::array({{{"match_id", "m"}, {"photo_id", "p"}, {"face_index", 2.5}}})}},
       "Couldn't parse the match list: invalid type: floating point `2.5`, expected i64"},
  };
  for (const auto& [reply, error] : replies) {
    service_.script({{"method", "GET"}, {"path", "/api/face/matches"}, {"json", reply}});
    auto a = call("cloud_list_matches", {{"galleryId", "g-1"}, {"limit", 1}, {"offset", 0}});
    // One comparison serves both outcomes: a call that unexpectedly succeeds puts its value
    // against the expected error, and one that unexpectedly fails shows its error against the
    // empty page.
    EXPECT_EQ(a.ok ? a.value.dump() : a.error(), error ? error : R"({"matches":[],"total":null})");
  }

  // Review bodies, as sent.
  struct Case {
    const char* command;
    Json args;
    const char* answer;  // the body sent, or the refusal
    // Selects how `answer` is read: true compares it with the raw body of the request, false with
    // the error text, and then also requires that nothing was sent.
    bool sent;
  };
  // The rows also fix precedence. An empty or null optional id is left out of the body, a person
  // id wins over a typed name, and names are trimmed before they are sent or judged blank. Where
  // an id and another argument are both bad, as with `m/1` and `pending`, the id is reported.
  const Case cases[] = {
      {"cloud_update_match",
       {{"matchId", "m-1"}, {"status", "approved"}, {"personId", ""}},
       R"({"matchId":"m-1","status":"approved"})",
       true},
      {"cloud_update_match",
       {{"matchId", "m-1"}, {"status", "rejected"}, {"personId", "p-9"}},
       R"({"matchId":"m-1","personId":"p-9","status":"rejected"})",
       true},
      {"cloud_update_match", {{"matchId", "m-1"}, {"status", "pending"}}, "Status must be approved or rejected", false},
      {"cloud_update_match", {{"matchId", "m/1"}, {"status", "pending"}}, "Invalid gallery id", false},
      {"cloud_update_match",
       {{"matchId", "m-1"}, {"status", "approved"}, {"personId", "p 9"}},
       "Invalid gallery id",
       false},
      {"cloud_manual_tag",
       {{"photoId", "p-1"}, {"personId", "r-1"}, {"manualName", "Ann"}},
       R"({"person_id":"r-1","photo_id":"p-1"})",
       true},
      {"cloud_manual_tag",
       {{"photoId", "p-1"}, {"personId", nullptr}, {"manualName", "  Ann Lee "}},
       R"({"manual_name":"Ann Lee","photo_id":"p-1"})",
       true},
      {"cloud_manual_tag",
       {{"photoId", "p-1"}, {"personId", ""}, {"manualName", " "}},
       "Pick a person or type a name.",
       false},
      {"cloud_manual_tag", {{"photoId", "p-1"}}, "Pick a person or type a name.", false},
      {"cloud_remove_tag",
       {{"photoId", "p-1"}, {"personName", " Ann "}, {"matchId", nullptr}},
       R"({"person_name":"Ann","photo_id":"p-1"})",
       true},
      {"cloud_remove_tag",
       {{"photoId", "p-1"}, {"personName", "Ann"}, {"matchId", "m-1"}},
       R"({"match_id":"m-1","person_name":"Ann","photo_id":"p-1"})",
       true},
      {"cloud_remove_tag", {{"photoId", "p-1"}, {"personName", "   "}}, "person_name required", false},
      {"cloud_remove_tag", {{"photoId", "p/1"}, {"personName", "   "}}, "Invalid gallery id", false},
  };
  for (const auto& c : cases) {
    // Taken per row, since the rows that send make the log grow.
    const auto before = service_.log().size();
    auto a = call(c.command, c.args);
    if (c.sent) {
      ASSERT_TRUE(a.ok) << c.command << " " << c.args.dump() << ": " << a.error();
      EXPECT_TRUE(a.value.is_null());
      // The last log entry is the request this row just made. Its raw text is compared, so an
      // extra key or a null sent in place of an omitted one would show.
      EXPECT_EQ(service_.log().back()["raw"], c.answer) << c.args.dump();
    } else {
      EXPECT_EQ(a.error(), c.answer) << c.args.dump();
      EXPECT_EQ(service_.log().size(), before) << c.args.dump();
    }
  }
}

TEST_F(CloudCommands, DownloadGalleryListsEveryPage) {
  sign_in();
  const fs::path dest = dir_.path() / "out";
  fs::create_directories(dest);
  Json photos = photo_list(450, "p-");
  // With 450 entries and pages of 200 the offsets must be 0, 200 and 400. If only entries with an
  // id were counted, the second page would start at 199 and list one photo twice.
  photos[5] = {{"name", "no id"}};  // skipped, but still moves the offset
  service_.state({{"gallery_photos", {{"g-1", photos}, {"g-0", Json::array()}}}});
  // The engine is asked for every listed id, in page order; it answers no
  // addresses, so nothing is fetched here.
  service_.script({{"method", "POST"}, {"path", "/api/download/batch-urls"}, {"json", Json::array()}, {"times", 5}});
  auto r = call("cloud_download_gallery", {{"galleryId", "g-1"}, {"destDir", dest.string()}});
  ASSERT_TRUE(r.ok) << r.error();
  // Photos for which no address comes back do not fail the command: it still succeeds, with
  // nothing downloaded.
  EXPECT_EQ(r.value["downloaded"], 0);
  EXPECT_EQ(r.value["dest_dir"], dest.string());
  auto lists = service_.requests("GET", "/api/galleries/g-1/photos");
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0]["path"], "/api/galleries/g-1/photos?limit=200&offset=0");
  EXPECT_EQ(lists[1]["path"], "/api/galleries/g-1/photos?limit=200&offset=200");
  EXPECT_EQ(lists[2]["path"], "/api/galleries/g-1/photos?limit=200&offset=400");
  // The ids are joined across all requests before comparing, so the test fixes their order and
  // completeness but not how many go into one batch.
  Json asked = Json::array();
  for (const auto& batch : service_.requests("POST", "/api/download/batch-urls")) {
    for (const auto& id : batch["body"]["photo_ids"]) asked.push_back(id);
  }
  Json expected = Json::array();
  for (const auto& p : photos) {
    if (p.contains("photo_id")) expected.push_back(p["photo_id"]);
  }
  EXPECT_EQ(asked, expected);
  // 450 entries less the one without an id.
  EXPECT_EQ(asked.size(), 449u);

  // A page without a whole, non-negative total is the last one.
  std::size_t listed = 0;
  // Each page is full at 200 photos, so only the total could ask for another. 450.0 is refused
  // because it is a float, although its value is whole.
  for (const Json& total : {Json(nullptr), Json(450.0), Json(-1)}) {
    service_.script({{"method", "GET"},
                     {"path", "/api/galleries/g-2/photos"},
                     {"json", {{"photos", photo_list(200, "q-")}, {"total", total}}}});
    service_.script({{"method", "POST"}, {"path", "/api/download/batch-urls"}, {"json", Json::array()}, {"times", 2}});
    ASSERT_TRUE(call("cloud_download_gallery", {{"galleryId", "g-2"}, {"destDir", dest.string()}}).ok);
    // `listed` grows by one per round, so a second listing request in any round breaks the count.
    EXPECT_EQ(service_.requests("GET", "/api/galleries/g-2/photos").size(), ++listed) << total.dump();
  }

  // `g-0` exists with an empty list, so this is the answer for a gallery that was listed and found
  // empty.
  EXPECT_EQ(call("cloud_download_gallery", {{"galleryId", "g-0"}, {"destDir", dest.string()}}).error(),
            "This gallery has no photos.");
  // A failed second page fails the whole command before any download.
  const auto batches = service_.requests("POST", "/api/download/batch-urls").size();
  // Two replies for the same path are used in the order they were scripted: 200 of 300 photos
  // first, which makes a second page necessary, then the failure. The error shown to the caller is
  // the service's own `message`.
  service_.script({{"method", "GET"},
                   {"path", "/api/galleries/g-3/photos"},
                   {"json", {{"photos", photo_list(200, "r-")}, {"total", 300}}}});
  service_.script({{"method", "GET"},
                   {"path", "/api/galleries/g-3/photos"},
                   {"status", 500},
                   {"json", {{"message", "listing broke"}}}});
  EXPECT_EQ(call("cloud_download_gallery", {{"galleryId", "g-3"}, {"destDir", dest.string()}}).error(),
            "listing broke");
  EXPECT_EQ(service_.requests("POST", "/api/download/batch-urls").size(), batches);
  EXPECT_EQ(
      call("cloud_download_gallery", {{"galleryId", "g-1"}, {"destDir", (dir_.path() / "none").string()}}).error(),
      "Destination folder doesn't exist");
}

TEST_F(CloudCommands, DownloadChosenPhotos) {
  sign_in();
  const fs::path dest = dir_.path() / "chosen";
  fs::create_directories(dest);
  // The three refusals below (a bad gallery id, an empty selection and a relative folder) must all
  // come before any request.
  const auto before = service_.log().size();
  EXPECT_EQ(
      call("cloud_download_photos", {{"galleryId", "g/1"}, {"photoIds", {"a"}}, {"destDir", dest.string()}}).error(),
      "Invalid gallery id");
  EXPECT_EQ(
      call("cloud_download_photos", {{"galleryId", "g-1"}, {"photoIds", Json::array()}, {"destDir", dest.string()}})
          .error(),
      "No photos selected.");
  EXPECT_FALSE(call("cloud_download_photos", {{"galleryId", "g-1"}, {"photoIds", {"a"}}, {"destDir", "relative"}}).ok);
  EXPECT_EQ(service_.log().size(), before);
  auto r = call("cloud_download_photos", {{"galleryId", "g-1"}, {"photoIds", {"a", "b"}}, {"destDir", dest.string()}});
  ASSERT_TRUE(r.ok) << r.error();
  // The folder is joined into the expected text because it differs from run to run. No gallery was
  // set up for this test, so the chosen ids are taken as given and not looked up in a listing
  // first.
  EXPECT_EQ(r.value.dump(), R"({"downloaded":2,"failed":[],"dest_dir":")" + dest.string() + R"("})");
  EXPECT_EQ(service_.requests("POST", "/api/download/batch-urls").back()["raw"],
            R"({"gallery_id":"g-1","photo_ids":["a","b"]})");
  // One event per photo. The count covers the whole test, so it also shows that the refused calls
  // above emitted none.
  EXPECT_EQ(events_named(harness_.app(), "cloud-download-progress").size(), 2u);
}

// Downloads write only into a folder the user chose in a dialog: a folder
// merely listed, or never named, is refused before the service is asked, and
// nothing in it changes.
TEST_F(CloudCommands, DownloadsGoOnlyWhereTheUserChose) {
  sign_in();
  // A separate harness that starts with no folder granted. It gets the fixture's `pool_`, and what
  // it sends is counted on the same `service_`.
  test::CommandHarness strict(test::CommandHarness::Grants::None);
  strict.state().manage(pool_);
  const fs::path listed = dir_.path() / "listed";
  const fs::path unchosen = dir_.path() / "unchosen";
  for (const auto& d : {listed, unchosen}) {
    fs::create_directories(d);
    // Stands for a file the user already has; its content is checked again after the download that
    // succeeds.
    test::write_file(d / "IMG_1.jpg", "mine");
  }
  // The listing has to succeed, otherwise the refusals below would not show that reading a folder
  // gives no right to write into it.
  ASSERT_TRUE(strict.invoke("browse_list_photos", {{"folder", listed.string()}, {"recursive", false}}).ok);
  // Taken after the listing, so that only changes made by the download commands can show up as a
  // difference.
  const auto before_listed = test::snapshot_tree(listed), before_unchosen = test::snapshot_tree(unchosen);
  const auto asked = service_.requests("POST", "/api/download/batch-urls").size();
  for (const auto& folder : {listed, unchosen}) {
    for (const char* cmd : {"cloud_download_photos", "cloud_download_gallery"}) {
      Json args = {{"galleryId", "g-1"}, {"destDir", folder.string()}};
      // Only this command takes a selection. `cmd` is a plain pointer, so it is wrapped in a
      // `string_view` to compare the characters and not the addresses.
      if (std::string_view(cmd) == "cloud_download_photos") args["photoIds"] = {"a"};
      auto a = strict.invoke(cmd, args);
      ASSERT_FALSE(a.ok) << cmd << " into " << folder;
      // The message names the argument, the command and the folder, so each of the four
      // combinations has its own expected text.
      EXPECT_EQ(a.error(), "invalid args `destDir` for command `" + std::string(cmd) + "`: " + folder.string() +
                               " was not chosen as a destination folder");
    }
  }
  EXPECT_EQ(service_.requests("POST", "/api/download/batch-urls").size(), asked);
  EXPECT_EQ(test::snapshot_tree(listed), before_listed);
  EXPECT_EQ(test::snapshot_tree(unchosen), before_unchosen);

  // The same folder that was just refused is now granted, so the grant is the only thing that can
  // account for the different outcome.
  strict.grant_folder(unchosen);
  auto chosen = strict.invoke("cloud_download_photos",
                              {{"galleryId", "g-1"}, {"photoIds", {"a"}}, {"destDir", unchosen.string()}});
  ASSERT_TRUE(chosen.ok) << chosen.error();
  EXPECT_EQ(chosen.value["downloaded"], 1);
  // The existing file keeps its content, and the new one is named after the photo id with `.jpg`
  // added.
  EXPECT_EQ(test::read_file(unchosen / "IMG_1.jpg"), "mine");
  EXPECT_EQ(test::read_file(unchosen / "a.jpg"), "body of a");
}

}  // namespace
}  // namespace tvl::features::cloud
