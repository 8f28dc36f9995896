// The cloud commands through the real dispatcher against the fake service:
// sign-in and status, accounts, share links, search, roster people and
// teams, headshots, and uploads with the unfinished-send mark and edited
// copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cloud/config.h"
#include "features/cloud/cloud_fixture.h"
#include "features/cloud/edited_copies.h"
#include "features/edits/edit_store.h"

namespace tvl::features::cloud {
namespace {

// Sends commands through the fixture's `call` and compares the answers, the error texts and the
// requests the fake service logged. `state` sets what the service holds, while `script` queues a
// reply for a method and path that is used once unless `times` says otherwise. A test therefore
// queues its reply just before the command that should meet it. The last test leaves the
// dispatcher aside and calls `prepare_edited_copies` and `remove_edited_copies` directly.
TEST_F(CloudCommands, SignInStatusAndSignOut) {
  struct Case {
    Json input;
    const char* error;
  };
  // The first row has both a bad address and an empty password and gets the address message, so
  // the address is checked first. An address of three spaces counts as missing.
  const Case refused[] = {
      {{{"email", "no-at-sign"}, {"password", ""}}, "Enter the email address for your Tarnsvale Cloud account."},
      {{{"email", "   "}, {"password", "x"}}, "Enter the email address for your Tarnsvale Cloud account."},
      {{{"email", "pat@example.org"}, {"password", ""}}, "Enter your password."},
      {{{"email", "pat@example.org"}, {"password", "wrong"}}, "Email or password is incorrect."},
  };
  for (const auto& c : refused) EXPECT_EQ(call("cloud_sign_in", {{"input", c.input}}).error(), c.error);
  // The password key is absent here, not empty, so the input itself is refused; the test does not
  // compare the wording.
  EXPECT_FALSE(call("cloud_sign_in", {{"input", {{"email", "a@b"}}}}).ok);
  // Comparing the whole dump shows that `email` is present as null when nobody is signed in, not
  // left out.
  EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":false,"email":null})");

  sign_in();
  auto token = service_.requests("POST", "/auth/v1/token?grant_type=password").back();
  EXPECT_EQ(token["body"]["email"], "pat@example.org");
  EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":true,"email":"pat@example.org"})");
  EXPECT_EQ(call("cloud_me").value["client_name"], "Harbor Photo");

  EXPECT_TRUE(call("cloud_sign_out").ok);
  EXPECT_EQ(call("cloud_get_status").value["signed_in"], false);
  EXPECT_EQ(call("cloud_me").error(), "Not signed in to Tarnsvale Cloud");

  // Several accounts: the session stays for the choice; another failure of
  // the identity signs out again.
  service_.script({{"method", "GET"},
                   {"path", "/api/auth/me"},
                   {"status", 409},
                   {"json", {{"error", "account_selection_required"}}}});
  EXPECT_EQ(call("cloud_sign_in", {{"input", {{"email", "pat@example.org"}, {"password", "secret"}}}}).error(),
            "account_selection_required");
  EXPECT_EQ(call("cloud_get_status").value["signed_in"], true);
  // The first scripted reply was used up by the sign-in before, so this one answers the next. Its
  // empty body has no message to pass on, and the error is built from the path and the status.
  service_.script({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 500}, {"body", ""}});
  EXPECT_EQ(call("cloud_sign_in", {{"input", {{"email", "pat@example.org"}, {"password", "secret"}}}}).error(),
            "/api/auth/me returned 500 Internal Server Error");
  EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":false,"email":null})");
}

TEST_F(CloudCommands, SignInAnswersInTheServiceWords) {
  const std::string token_path = "/auth/v1/token";
  struct Case {
    int status;
    Json body;  // a string is sent as it is
    const char* error;
  };
  // The rows show where the wording comes from. The code `invalid_credentials` gets the app's own
  // sentence in place of the service's description, a plain `msg` is passed on as it stands, and
  // an HTML or empty body falls back to the status line. The last row has status 200 but no
  // `refresh_token`, and is reported as a reply that cannot be parsed.
  const Case cases[] = {
      {400,
       {{"error_code", "invalid_credentials"}, {"error_description", "Invalid login credentials"}},
       "Email or password is incorrect."},
      {400, {{"msg", "Email not confirmed"}}, "Email not confirmed"},
      {503, "<html><body>down</body></html>", "Cloud sign-in failed (503 Service Unavailable)"},
      {429, "", "Cloud sign-in failed (429 Too Many Requests)"},
      {200, {{"access_token", "a"}, {"expires_in", 60}}, "parsing sign-in response"},
  };
  for (const auto& c : cases) {
    Json entry = {{"method", "POST"}, {"path", token_path}, {"status", c.status}};
    // A string under `body` goes out as raw text, which lets a row send HTML or nothing at all.
    // Under `json` it would be sent as a quoted JSON string and test something else.
    if (c.body.is_string()) {
      entry["body"] = c.body;
    } else {
      entry["json"] = c.body;
    }
    service_.script(entry);
    EXPECT_EQ(call("cloud_sign_in", {{"input", {{"email", "pat@example.org"}, {"password", "pw"}}}}).error(), c.error);
    // Checked after every row, so a failed sign-in that left a session behind shows up at the row
    // that caused it.
    EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":false,"email":null})");
  }
  // A reply without the user's e-mail: the trimmed, lower-cased entry is
  // stored; a password of spaces goes as typed.
  service_.script({{"method", "POST"},
                   {"path", token_path},
                   {"json", {{"access_token", "access-x"}, {"refresh_token", "r"}, {"expires_in", 3600}}}});
  // The token access-x comes from the scripted reply, so the fake service has to be told that it
  // is valid: sign-in goes on to ask /api/auth/me before it succeeds.
  service_.state({{"tokens", {{"access-x", true}}}});
  auto signed_in = call("cloud_sign_in", {{"input", {{"email", "\t PAT@Example.Org  "}, {"password", "   "}}}});
  ASSERT_TRUE(signed_in.ok) << signed_in.error();
  // The raw body is compared to show both rules at once: the tab, spaces and capitals are gone
  // from the address, while the three spaces of the password are untouched.
  EXPECT_EQ(last_body("POST", token_path), R"({"email":"pat@example.org","password":"   "})");
  EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":true,"email":"pat@example.org"})");
}

// With no network the answer says what failed and why, so the form can
// show more than the step: "Problem reaching the sign-in server: " and the
// transport's own words. Nothing is stored.
TEST_F(CloudCommands, ASignInThatReachesNoServerSaysWhy) {
  // The configuration is shared by the whole process. `auto` takes a copy of it, and the copy is
  // put back straight after the call, before the first ASSERT; a failing ASSERT leaves the test at
  // once and would otherwise leave later tests with the unreachable address.
  const auto saved = ::tvl::cloud::config();
  auto unreachable = saved;
  // A loopback port nobody listens on: the connection is refused at once.
  unreachable.auth_base = "http://127.0.0.1:1";
  ::tvl::cloud::set_config(unreachable);
  const auto answer = call("cloud_sign_in", {{"input", {{"email", "pat@example.org"}, {"password", "secret"}}}});
  ::tvl::cloud::set_config(saved);
  ASSERT_FALSE(answer.ok);
  const std::string prefix = "Problem reaching the sign-in server: ";
  // `rfind` with position 0 can match only at the start, so a result of 0 means that the message
  // begins with the prefix.
  EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
  // Requires at least four characters after the prefix, since the exact words of the transport are
  // not fixed here.
  EXPECT_GT(answer.error().size(), prefix.size() + 3) << "no cause after the step";
  // The typed password must not turn up in a message that is shown to the user.
  EXPECT_EQ(answer.error().find("secret"), std::string::npos);
  EXPECT_EQ(call("cloud_get_status").value.dump(), R"({"signed_in":false,"email":null})");
}

TEST_F(CloudCommands, AccountsAndSwitching) {
  sign_in();
  // The second account has no `client_name` and the first no `role_name`, so the list must cope
  // with entries that are only partly filled.
  service_.state({{"accounts", Json::array({{{"client_id", "c-1"}, {"client_name", "Harbor Photo"}},
                                            {{"client_id", "c-2"}, {"role_name", "Editor"}}})}});
  auto list = call("cloud_list_accounts");
  ASSERT_TRUE(list.ok) << list.error();
  EXPECT_EQ(list.value["accounts"].size(), 2u);
  // The service sent two keys for this account and the answer has eight, so fields missing from
  // the reply still appear in the answer.
  EXPECT_EQ(list.value["accounts"][1].size(), 8u);
  EXPECT_EQ(list.value["active_client_id"], "c-1");

  // An underscore is not allowed in an id. Account ids go through the same check as gallery ids
  // and get the same message.
  EXPECT_EQ(call("cloud_select_account", {{"clientId", "c_2"}}).error(), "Invalid gallery id");
  // Counted before the switch so that the comparison below proves exactly one token refresh,
  // however many came earlier.
  const auto refreshes = service_.requests("POST", "/auth/v1/token?grant_type=refresh_token").size();
  auto switched = call("cloud_select_account", {{"clientId", "c-2"}});
  ASSERT_TRUE(switched.ok) << switched.error();
  EXPECT_EQ(switched.value["client_id"], "c-2");
  EXPECT_EQ(service_.requests("POST", "/auth/v1/token?grant_type=refresh_token").size(), refreshes + 1);
  EXPECT_EQ(service_.requests("POST", "/api/auth/select-account").back()["body"].dump(), R"({"client_id":"c-2"})");

  // The reply carries no error status but an empty body, which is not JSON; the error then names
  // the path whose reply could not be parsed.
  service_.script({{"method", "POST"}, {"path", "/api/auth/select-account"}, {"body", ""}});
  EXPECT_EQ(call("cloud_select_account", {{"clientId", "c-1"}}).error(), "parsing /api/auth/select-account response");
  // An account without its id makes the whole list fail; it is not skipped or filled with null.
  service_.script(
      {{"method", "GET"}, {"path", "/api/auth/accounts"}, {"json", {{"accounts", {{{"client_name", "x"}}}}}}});
  EXPECT_EQ(call("cloud_list_accounts").error(), "Couldn't parse the account list: missing field `client_id`");
}

TEST_F(CloudCommands, ShareLinks) {
  sign_in();
  // Blank text counts as not given: the password of three spaces and the expiry of one space are
  // both left out of the body. The visibility is never passed in but follows from the password, so
  // this share is "public", while " pw " in the next call is trimmed to "pw" and gives "password".
  auto created =
      call("cloud_create_share",
           {{"input", {{"gallery_id", "g-1"}, {"password", "   "}, {"allow_download", false}, {"expires_at", " "}}}});
  ASSERT_TRUE(created.ok) << created.error();
  EXPECT_EQ(created.value.size(), 14u);
  EXPECT_EQ(last_body("POST", "/api/gallery-shares"),
            R"({"allow_download":false,"gallery_id":"g-1","visibility":"public"})");
  ASSERT_TRUE(call("cloud_create_share", {{"input",
                                           {{"gallery_id", "g-1"},
                                            {"password", " pw "},
                                            {"allow_download", true},
                                            {"expires_at", " 2027-01-01T00:00:00Z "}}}})
                  .ok);
  EXPECT_EQ(
      last_body("POST", "/api/gallery-shares"),
      R"({"allow_download":true,"expires_at":"2027-01-01T00:00:00Z","gallery_id":"g-1","password":"pw","visibility":"password"})");
  // `allow_download` has no default, so a caller must state whether downloads are allowed.
  EXPECT_EQ(call("cloud_create_share", {{"input", {{"gallery_id", "g-1"}}}}).error(),
            "invalid args `input` for command `cloud_create_share`: missing field `allow_download`");
  EXPECT_EQ(call("cloud_create_share", {{"input", {{"gallery_id", "g/1"}, {"allow_download", true}}}}).error(),
            "Invalid gallery id");
  // A reply with a success status but no `share` member is an error, not an empty share.
  service_.script({{"method", "POST"}, {"path", "/api/gallery-shares"}, {"json", {{"ok", true}}}});
  EXPECT_EQ(call("cloud_create_share", {{"input", {{"gallery_id", "g-1"}, {"allow_download", true}}}}).error(),
            "Create-share response missing share");
  // Numbers are read strictly: the text "3" is not turned into 3, and the whole reply is refused.
  service_.script({{"method", "POST"},
                   {"path", "/api/gallery-shares"},
                   {"json", {{"share", {{"share_id", "s"}, {"view_count", "3"}}}}}});
  EXPECT_EQ(call("cloud_create_share", {{"input", {{"gallery_id", "g-1"}, {"allow_download", true}}}}).error(),
            "Couldn't parse the created share link: invalid type: string \"3\", expected i64");

  auto deleted = call("cloud_delete_share", {{"shareId", "s-1"}});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  // A successful delete has no content to return, and its answer is JSON null.
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(last_path("DELETE", "/api/gallery-shares/"), "/api/gallery-shares/s-1");
  // Share ids follow the same rule as gallery ids, down to the wording of the message.
  EXPECT_EQ(call("cloud_delete_share", {{"shareId", "s_1"}}).error(), "Invalid gallery id");
}

TEST_F(CloudCommands, SearchPeopleAndTeams) {
  EXPECT_EQ(call("cloud_list_roster_teams").error(), "Not signed in to Tarnsvale Cloud");
  sign_in();
  // The name is trimmed before it is checked, so two spaces count as no name.
  EXPECT_EQ(call("cloud_search_photos", {{"person", "  "}, {"limit", 10}, {"offset", 0}}).error(),
            "Type a name to search for.");
  // With `times` at -1 the reply stays in place, so it serves each of the searches that follow.
  service_.script(
      {{"method", "GET"}, {"path", "/api/headshots/search-photos"}, {"json", Json::object()}, {"times", -1}});
  // The limit is held between 1 and 200: 500 goes out as 200 here, and 0 goes out as 1 in the next
  // call. The name is trimmed before its inner space becomes %20, and the empty gallery id is left
  // out of the query.
  auto page =
      call("cloud_search_photos", {{"person", "  Ann Lee "}, {"limit", 500}, {"offset", 7}, {"gallery_id", ""}});
  ASSERT_TRUE(page.ok) << page.error();
  // An empty object from the service still reads: the photos become an empty list and the other
  // fields null.
  EXPECT_EQ(page.value.dump(), R"({"photos":[],"total":null,"named_count":null,"limit":null,"offset":null})");
  EXPECT_EQ(last_path("GET", "/api/headshots/search"),
            "/api/headshots/search-photos?person=Ann%20Lee&limit=200&offset=7");
  ASSERT_TRUE(call("cloud_search_photos", {{"person", "x"}, {"limit", 0}, {"offset", 0}, {"gallery_id", "g-9"}}).ok);
  EXPECT_EQ(last_path("GET", "/api/headshots/search"),
            "/api/headshots/search-photos?person=x&limit=1&offset=0&gallery_id=g-9");
  EXPECT_EQ(
      call("cloud_search_photos", {{"person", "x"}, {"limit", 1}, {"offset", 0}, {"gallery_id", "abc_1"}}).error(),
      "Invalid gallery id");

  service_.script({{"method", "GET"}, {"path", "/api/headshots"}, {"json", Json::array()}, {"times", -1}});
  // The same clamping with a higher cap: 5000 goes out as 2000, and a limit of 0 becomes 1 further
  // down. The team name is trimmed, and a search of only spaces is dropped from the query.
  ASSERT_TRUE(call("cloud_list_people",
                   {{"limit", 5000}, {"subcategoryId", "s-1"}, {"teamName", " Varsity Boys "}, {"search", "  "}})
                  .ok);
  EXPECT_EQ(last_path("GET", "/api/headshots?"),
            "/api/headshots?limit=2000&subcategory_id=s-1&team_name=Varsity%20Boys");
  EXPECT_EQ(call("cloud_list_people", {{"limit", 0}, {"subcategoryId", "a b"}}).error(), "Invalid gallery id");
  // A null id counts as not given, so the query holds the limit alone. The id "a b" just above was
  // given and is refused.
  ASSERT_TRUE(call("cloud_list_people", {{"limit", 0}, {"subcategoryId", nullptr}}).ok);
  EXPECT_EQ(last_path("GET", "/api/headshots?"), "/api/headshots?limit=1");
  service_.script({{"method", "GET"}, {"path", "/api/headshots"}, {"json", {{"person_id", "a"}}}});
  // The sticky reply above answers first; the object reply is never reached.
  service_.script({{"method", "GET"}, {"path", "/api/headshots/categories"}, {"json", {{"x", 1}}}});
  EXPECT_EQ(call("cloud_list_roster_teams").error(),
            "Couldn't parse the team list: invalid type: map, expected a sequence");
  EXPECT_EQ(last_path("GET", "/api/headshots/categories"), "/api/headshots/categories?with_people=1");
}

TEST_F(CloudCommands, HeadshotCommandChecksFirst) {
  EXPECT_EQ(call("cloud_download_headshots", {{"people", Json::array()}}).error(), "No people selected.");
  // Only the third id is malformed, yet the whole batch is refused before the first two are
  // fetched. This test never signs in, so the request log must still be completely empty, and no
  // event may have been sent either.
  Json people = Json::array({{{"person_id", "a"}, {"headshot_url", "people/a.jpg"}},
                             {{"person_id", "b"}, {"headshot_url", "people/b.jpg"}},
                             {{"person_id", "c_1"}, {"headshot_url", "people/c.jpg"}}});
  EXPECT_EQ(call("cloud_download_headshots", {{"people", people}}).error(), "Invalid gallery id");
  EXPECT_TRUE(service_.log().empty());
  EXPECT_TRUE(harness_.app().events().empty());
  // A number where the id should be text is refused when the arguments are read.
  EXPECT_FALSE(
      call("cloud_download_headshots", {{"people", Json::array({{{"person_id", 1}, {"headshot_url", "x"}}})}}).ok);

  service_.state({{"files", {{"/people/a.jpg", "A"}}}});
  // The address "pending" stands for no picture. It gives its own row an error while the command
  // succeeds, and the rows keep the order of the people, so b is found at index 1.
  people = Json::array(
      {{{"person_id", "a"}, {"headshot_url", "people/a.jpg"}}, {{"person_id", "b"}, {"headshot_url", "pending"}}});
  auto rows = call("cloud_download_headshots", {{"people", people}});
  ASSERT_TRUE(rows.ok) << rows.error();
  EXPECT_EQ(rows.value[1].dump(), R"({"person_id":"b","file_path":null,"error":"no headshot on file"})");
  // The path in the answer must lead to a file on disk that holds the bytes the service served.
  EXPECT_EQ(test::read_file(rows.value[0]["file_path"].get<std::string>()), "A");
}

TEST_F(CloudCommands, UploadKeepsTheMarkUntilACleanSend) {
  sign_in();
  auto files = photos(3, "u");
  EXPECT_EQ(call("cloud_upload_files", {{"gallery_id", "g-1"}, {"paths", Json::array()}}).error(),
            "No files selected.");
  // The path exists but is a folder, and it gets the same message as a missing file.
  EXPECT_EQ(call("cloud_upload_files", {{"gallery_id", "g-1"}, {"paths", {dir_.path().string()}}}).error(),
            "File not found: " + dir_.path().string());
  EXPECT_EQ(call("cloud_upload_files", {{"gallery_id", "g.1"}, {"paths", files}}).error(), "Invalid gallery id");

  // One file fails: the mark stays and the next send lists first.
  service_.state({{"urls_short_by", 1}, {"gallery_photos", {{"g-1", Json::array()}}}});
  // The service now returns one upload URL too few, so of u0, u1 and u2 the last gets none. The
  // command as a whole still succeeds and lists the file under `failed`, which is why a caller has
  // to look there and not only at `ok`.
  auto first = call("cloud_upload_files", {{"gallery_id", "g-1"}, {"paths", files}});
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["failed"], Json::array({"u2.jpg: no upload URL returned"}));
  auto value = mark("g-1");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), 36u);
  // Without a `runId` argument the event has no `run_id` key at all, not one set to null.
  EXPECT_FALSE(harness_.app().events().back().second.contains("run_id"));

  service_.state({{"urls_short_by", 0}});
  auto second = call("cloud_upload_files",
                     {{"gallery_id", "g-1"}, {"paths", files}, {"runId", "run-7"}, {"skipProcessing", false}});
  ASSERT_TRUE(second.ok) << second.error();
  // The count covers both sends. The first found no mark and did not list the gallery; the second
  // found the mark left by the failure and listed it once.
  EXPECT_EQ(service_.requests("GET", "/api/galleries/g-1/photos").size(), 1u);
  EXPECT_EQ(harness_.app().events().back().second["run_id"], "run-7");
  EXPECT_EQ(service_.requests("POST", "/api/galleries/g-1/finalize").back()["body"]["skipProcessing"], false);
  // A send without failures removes the mark, so the next one would not need to list first.
  EXPECT_FALSE(mark("g-1").has_value());
  // Only the start of the answer is compared, since other fields follow `unsaved`. The gallery was
  // set up as empty, so the listing finds nothing to skip: three uploaded, none already there.
  EXPECT_EQ(
      dump_json(second.value).rfind(R"({"uploaded":3,"photos_added":3,"failed":[],"already_there":0,"unsaved":0,)", 0),
      0u);
}

TEST_F(CloudCommands, EditedCopiesAreSentAsJpegsFromAPrivateFolder) {
  sign_in();
  auto files = photos(2, "e");
  // Both files get a crop record, but only the half-degree rotation of the first changes the
  // picture. The first is therefore rendered and the second sent as it is, which the sizes below
  // tell apart.
  auto stored = pool_->write([&](db::Connection& c) -> Status {
    processing::adjust::CropRecord crop;
    crop.rotation_deg = 0.5f;
    TRY(edits::set_crop(c, files[0], crop));
    processing::adjust::CropRecord whole;  // the whole frame counts as no edit
    return edits::set_crop(c, files[1], whole);
  });
  ASSERT_TRUE(stored.ok()) << stored.error().full();
  auto sent = call("cloud_upload_files", {{"gallery_id", "g-1"}, {"paths", {files[0], files[1]}}});
  ASSERT_TRUE(sent.ok) << sent.error();
  EXPECT_EQ(sent.value["uploaded"], 2);
  auto presign = service_.requests("POST", "/api/upload/presigned-urls").back()["body"]["files"];
  // The rendered copy keeps the name of its source, so the service never sees a temporary name.
  EXPECT_EQ(presign[0]["filename"], "e0.jpg");
  auto puts = service_.requests("PUT", "/upload/");
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0]["size"], fs::file_size(files[0]));  // the rendered copy
  EXPECT_EQ(puts[1]["size"], fs::file_size(files[1]));  // the file itself
  // Nothing of the copies stays behind.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    EXPECT_EQ(e.path().filename().string().rfind("tvl-cloud-bake-" + std::to_string(::getpid()) + "-", 0),
              std::string::npos)
        << e.path();
  }
  // The same edited file with `applyEdits` off; only the success of the send is checked here.
  EXPECT_TRUE(call("cloud_upload_files", {{"gallery_id", "g-1"}, {"paths", {files[0]}}, {"applyEdits", false}}).ok);
}

TEST_F(CloudCommands, EditedCopiesGoToAFreshPrivateFolder) {
  auto files = photos(2, "x");
  // Only the second file is given a crop, which leaves the first as the unedited case.
  auto stored = pool_->write([&](db::Connection& c) -> Status {
    processing::adjust::CropRecord crop;
    crop.crop_w = 0.5f;
    return edits::set_crop(c, files[1], crop);
  });
  ASSERT_TRUE(stored.ok());
  ::tvl::cloud::transfer::CancelSignal stop;
  auto first = prepare_edited_copies(files, *pool_, stop);
  auto second = prepare_edited_copies(files, *pool_, stop);
  ASSERT_TRUE(first.ok() && second.ok());
  // `folder` is optional, and this has to hold before it is dereferenced below.
  ASSERT_TRUE(first->folder && second->folder);
  EXPECT_NE(*first->folder, *second->folder);  // two sends never share a folder
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link placed at this path would fail the
  // directory check that follows.
  ASSERT_EQ(::lstat(first->folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits. What remains must be 0700, which gives access to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(first->folder->filename().string().rfind("tvl-cloud-bake-" + std::to_string(::getpid()) + "-", 0), 0u);
  // `paths` lines up with the input by index: the unedited file keeps its own path, and the edited
  // one is replaced by its copy.
  EXPECT_EQ(first->paths[0], files[0]);
  // The copy lies in a subfolder named after its index, which keeps two inputs with the same file
  // name apart and lets the name itself stay unchanged.
  EXPECT_EQ(first->paths[1], (*first->folder / "1" / "x1.jpg").string());
  // Removing the copies is the caller's task; the folders remain until this call.
  remove_edited_copies(*first);
  remove_edited_copies(*second);
  EXPECT_FALSE(fs::exists(*first->folder));

  stop.set();  // a stopped send renders nothing
  auto stopped = prepare_edited_copies(files, *pool_, stop);
  // Stopping is not an error: the result is ok and its paths are the unchanged originals.
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->paths, files);
  remove_edited_copies(*stopped);
}

}  // namespace
}  // namespace tvl::features::cloud
