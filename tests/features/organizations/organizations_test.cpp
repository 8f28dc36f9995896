// Organizations, subjects, categories and subcategories through the real
// dispatcher on a real database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

using Names = std::vector<Json>;

// Names are added out of order on purpose: a listing by row id would start with gamma, and one by
// plain byte order would put Beta before alpha, so the expected list passes for neither.
TEST_F(OrgCommands, OrganizationRecordsKeepTheirKeyOrderAndListByNameWithoutCase) {
  org("gamma");
  org("\xC3\x89toile");  // an accented first letter sorts after every ASCII letter
  org("Beta");
  const std::int64_t alpha = org("alpha");
  EXPECT_EQ(column(ok("organizations_list"), "name"), (Names{"alpha", "Beta", "gamma", "\xC3\x89toile"}));

  // The expected key order is not alphabetical, so this check depends on Json iterating keys in
  // the order the answer carries them.
  Json got = ok("organizations_get", {{"id", alpha}});
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "org_type", "notes", "stamp_templates", "created_at",
                                            "updated_at", "cloud_client_id"}));
  EXPECT_EQ(got["org_type"], nullptr);
  // Asking for an id that does not exist is answered with null and is not an error.
  EXPECT_EQ(ok("organizations_get", {{"id", 999}}), nullptr);

  // The update writes every column: stamp_templates left out is cleared;
  // text that is not JSON is stored and answered as it is.
  ok("organizations_update", {{"payload", {{"id", alpha}, {"name", "Alpha"}, {"stamp_templates", "{not json"}}}});
  // The payload may also be an array, read by position: the three values fill id, name and
  // org_type. The position for stamp_templates is left off, and the text stored by the update just
  // before makes the clearing visible.
  Json updated = ok("organizations_update", {{"payload", Json::array({alpha, "Alpha", "club"})}});
  EXPECT_EQ(updated["org_type"], "club");
  EXPECT_EQ(updated["stamp_templates"], nullptr);
  EXPECT_EQ(fails("organizations_update", {{"payload", {{"id", 4242}, {"name", "x"}}}}),
            "Organization 4242 not found after update");
  // The failed update must not have created the row it was asked to change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM organizations WHERE id = 4242"), 0);
}

// One row is put in each table that hangs from the organization, directly or through its jobs,
// people or categories. A second organization's job then shows where the deletion has to stop.
TEST_F(OrgCommands, DeletingAnOrganizationTakesEverythingThatHangsFromIt) {
  const std::int64_t school = org("School");
  const std::int64_t other = org("Other");
  const std::int64_t cat = category(school, "Varsity");
  const std::int64_t team = subcategory(cat, "Blue");
  const std::int64_t ann = subject(school, "P1", "Ann", {{"category_id", cat}, {"subcategory_id", team}});
  const std::int64_t own_job = job(school, "J1");
  const std::int64_t other_job = job(other, "J2");
  assign(own_job, ann, "E1");
  assign(other_job, ann, "E2");  // a person of the school on another organization's job
  ok("team_color_add", {{"jobId", own_job}, {"categoryId", cat}, {"rgb", 0x123456}});
  exec(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, '/p/1.jpg')", own_job));
  // last_insert_rowid() is the id of the job_photos row inserted by the statement just before, so
  // no other insert may come between the two.
  exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (last_insert_rowid(), {})", ann));
  exec(fmt::format("INSERT INTO face_embeddings (subject_id, embedding) VALUES ({}, x'00')", ann));
  exec(
      fmt::format("INSERT INTO cloud_teams (subcategory_id, organization_id, cloud_category_id, "
                  "cloud_subcategory_id) VALUES ({}, {}, 'c', 's')",
                  team, school));
  exec(fmt::format("INSERT INTO cloud_people (subject_id, organization_id, cloud_person_id) VALUES ({}, {}, 'p')", ann,
                   school));

  EXPECT_TRUE(ok("organizations_delete", {{"id", school}}).is_null());
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM jobs WHERE organization_id = {}", school)), 0);
  // These counts have no WHERE clause: the other organization owns nothing but its job, so a row
  // left in one of these tables can only be a leftover of the deleted one. Giving the other
  // organization more data above would break the loop.
  for (const char* table : {"subjects", "categories", "subcategories", "job_team_kit", "job_photos", "photo_subjects",
                            "face_embeddings", "cloud_teams", "cloud_people"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // Both assignments go, for different reasons: E1 belongs to a deleted job, while E2 sits on a
  // job that stays and goes because its person was deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 0);
  EXPECT_EQ(ok("jobs_get", {{"id", other_job}})["id"], other_job);
  // Deleting an id that does not exist succeeds with null, unlike an update of one, which fails.
  EXPECT_TRUE(ok("organizations_delete", {{"id", 777}}).is_null());
}

// The create sends two empty texts that are treated differently: jersey_number comes back as null,
// grade_or_year stays an empty string. The blanks around the display name are kept as well.
TEST_F(OrgCommands, SubjectsStoreEmptyCodesAsNullAndKeepOtherTextsAsSent) {
  const std::int64_t o = org("Club");
  Json s = ok("subjects_create", {{"payload",
                                   {{"external_id", "A1"},
                                    {"display_name", " Ann "},
                                    {"organization_id", o},
                                    {"grade_or_year", ""},
                                    {"is_staff", true},
                                    {"jersey_number", ""},
                                    {"position", "GK"},
                                    {"notes", "n"}}}});
  EXPECT_EQ(s["display_name"], " Ann ");
  EXPECT_EQ(s["grade_or_year"], "");
  EXPECT_EQ(s["jersey_number"], nullptr);
  EXPECT_EQ(s["is_staff"], true);
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // The record's size and its two end keys are pinned here, so adding a column to the answer means
  // changing this number.
  EXPECT_EQ(keys.size(), 16u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "updated_at");

  const std::int64_t id = s["id"];
  // The thumbnail path is set straight in the database because the update payload has no key for
  // it; the update that follows must leave it alone.
  exec(fmt::format("UPDATE subjects SET thumbnail_path = '/t.jpg', is_staff = 2 WHERE id = {}", id));
  Json u = ok("subjects_update",
              {{"payload", {{"id", id}, {"external_id", "A1"}, {"display_name", "Ann"}, {"is_staff", true}}}});
  EXPECT_EQ(u["thumbnail_path"], "/t.jpg");
  // Columns the payload cannot name, such as organization_id and thumbnail_path, survive an
  // update, while nameable ones left out, here notes and position, are set to null.
  EXPECT_EQ(u["organization_id"], o);
  EXPECT_EQ(u["notes"], nullptr);
  EXPECT_EQ(u["position"], nullptr);
  EXPECT_EQ(fails("subjects_update",
                  {{"payload", {{"id", 9999}, {"external_id", "x"}, {"display_name", "x"}, {"is_staff", false}}}}),
            "Subject 9999 not found after update");

  // The Person ID is unique per placement only.
  EXPECT_EQ(fails("subjects_create",
                  {{"payload",
                    {{"external_id", "A1"}, {"display_name", "Twin"}, {"organization_id", o}, {"is_staff", false}}}}),
            "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  // The same A1 in the same organization is accepted once it sits in a category, whereas the
  // uncategorized twin above was refused.
  subject(o, "A1", "Twin", {{"category_id", category(o, "Juniors")}});
  EXPECT_EQ(
      fails("subjects_create",
            {{"payload",
              {{"external_id", "Z"}, {"display_name", "Nobody"}, {"organization_id", 555}, {"is_staff", false}}}}),
      "FOREIGN KEY constraint failed");
  // A missing required key is the dispatcher's argument error.
  EXPECT_EQ(fails("subjects_create", {{"payload", {{"external_id", "Q"}, {"display_name", "Q"}}}}),
            "invalid args `payload` for command `subjects_create`: missing field `organization_id`");
}

// People are moved and deleted in bulk with lists that mix usable ids with conflicting, repeated
// and unknown ones, to pin what the returned counts include.
TEST_F(OrgCommands, BulkDeleteAndMoveCountWhatTheyDid) {
  const std::int64_t o = org("Club");
  const std::int64_t cat = category(o, "Seniors");
  // This team name holds nothing but white space, including a no-break space, so trimming ASCII
  // blanks alone would not find it empty.
  const std::int64_t blanks = subcategory(cat, "Blanks", " \u00A0\t ");
  const std::int64_t padded = subcategory(cat, "Padded", " Blue Sox ");
  const std::int64_t anna = subject(o, "P1", "anna");
  const std::int64_t bert = subject(o, "P2", "Bert");
  const std::int64_t carl = subject(o, "P3", "carl");
  // The twin already holds P2 in the target subcategory, which is what later stops Bert, also P2,
  // from being moved there.
  subject(o, "P2", "Bert's twin", {{"category_id", cat}, {"subcategory_id", padded}});
  EXPECT_EQ(column(ok("subjects_list_by_org", {{"organizationId", o}}), "display_name"),
            (Names{"anna", "Bert", "Bert's twin", "carl"}));

  Json moved =
      ok("subjects_move_bulk",
         {{"ids", {anna, bert, carl, 4040}}, {"organizationId", o}, {"categoryId", cat}, {"subcategoryId", padded}});
  // Of the four ids, anna and carl are moved, Bert is reported by display name because his Person
  // ID is taken at the target, and 4040 appears in neither part of the answer.
  EXPECT_EQ(moved, Json::parse(R"({"moved":2,"skipped":["Bert"]})"));
  // A move also copies the subcategory's team name into team_or_group, with its padding untouched.
  EXPECT_EQ(ok("subjects_get", {{"id", anna}})["team_or_group"], " Blue Sox ");
  EXPECT_EQ(ok("subjects_get", {{"id", bert}})["subcategory_id"], nullptr);
  ok("subjects_move_bulk", {{"ids", {anna}}, {"organizationId", o}, {"categoryId", cat}, {"subcategoryId", blanks}});
  // Moving on to a subcategory with a blank team name replaces the earlier label with null; it
  // neither keeps " Blue Sox " nor stores the blanks.
  EXPECT_EQ(ok("subjects_get", {{"id", anna}})["team_or_group"], nullptr);
  EXPECT_EQ(ok("subjects_move_bulk", {{"ids", Json::array()}, {"organizationId", o}}),
            Json::parse(R"({"moved":0,"skipped":[]})"));

  const std::int64_t j = job(o, "J");
  assign(j, carl, "E1");
  assign(job(o, "J2"), carl, "E1");
  // The answer counts people removed, not ids sent: carl is listed twice and counts once, and the
  // unknown 31337 adds nothing. His assignments on both jobs go with him.
  EXPECT_EQ(ok("subjects_delete_bulk", {{"ids", {carl, carl, 31337}}}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 0);
  EXPECT_EQ(ok("subjects_delete_bulk", {{"ids", Json::array()}}), 0);
  // Four people were created and carl was deleted, so anna, Bert and the twin remain.
  EXPECT_EQ(ok("subjects_count"), 3);
  EXPECT_TRUE(ok("subjects_delete", {{"id", 31337}}).is_null());
}

// Counts are read before and after a category is deleted, so the same three people show both how
// they are counted and that they outlive their category.
TEST_F(OrgCommands, CategoriesCountTheirPeopleAndLetThemGoUncategorizedOnDelete) {
  const std::int64_t o = org("Club");
  const std::int64_t other = org("Other");
  const std::int64_t zeta = category(o, "zeta");
  const std::int64_t beta = category(o, "Beta");
  category(o, "beta");  // names are unique byte for byte
  EXPECT_EQ(fails("categories_create", {{"payload", {{"organization_id", o}, {"name", "Beta"}}}}),
            "UNIQUE constraint failed: categories.organization_id, categories.name");
  // The name is unique inside one organization, so another organization may use Beta too.
  category(other, "Beta");
  EXPECT_EQ(fails("categories_create", {{"payload", {{"organization_id", 999}, {"name", "x"}}}}),
            "FOREIGN KEY constraint failed");
  const std::int64_t red = subcategory(zeta, "red");
  const std::int64_t amber = subcategory(beta, "Amber");
  const std::int64_t in_red = subject(o, "P1", "Ann", {{"category_id", zeta}, {"subcategory_id", red}});
  subject(o, "P2", "Bob", {{"category_id", zeta}});
  subject(o, "P3", "Cy");

  Json cats = ok("categories_list", {{"organizationId", o}});
  EXPECT_EQ(column(cats, "name").front(), "Beta");
  // The order is Beta, beta, zeta. The 2 for zeta takes in Ann, who sits in its subcategory red,
  // as well as Bob, who is in the category directly.
  EXPECT_EQ(column(cats, "subject_count"), (Names{0, 0, 2}));
  EXPECT_FALSE(cats[0].contains("created_at"));
  // The listing spans the organization's categories: Amber belongs to Beta and red to zeta.
  EXPECT_EQ(column(ok("subcategories_list_by_org", {{"organizationId", o}}), "name"), (Names{"Amber", "red"}));
  EXPECT_EQ(column(ok("subcategories_list", {{"categoryId", zeta}}), "subject_count"), (Names{1}));

  Json sub = ok("subcategories_update",
                {{"payload", {{"id", amber}, {"name", "Amber"}, {"display_name", "A"}, {"description", "d"}}}});
  EXPECT_EQ(sub["description"], "d");
  // Leaving description out of a second update clears the text the first one stored, so a caller
  // has to send back what it wants to keep.
  sub = ok("subcategories_update", {{"payload", {{"id", amber}, {"name", "Amber"}}}});
  EXPECT_EQ(sub["description"], nullptr);
  EXPECT_EQ(fails("subcategories_update", {{"payload", {{"id", 8080}, {"name", "x"}}}}),
            "subcategory 8080 not found after update");
  EXPECT_EQ(fails("categories_update", {{"payload", {{"id", 8081}, {"name", "x"}}}}),
            "category 8081 not found after update");

  // Cy alone has no category at this point. Deleting zeta releases Ann and Bob, which makes the
  // later count 3.
  EXPECT_EQ(ok("subjects_count_uncategorized", {{"organizationId", o}}), 1);
  ok("categories_delete", {{"id", zeta}});
  Json ann = ok("subjects_get", {{"id", in_red}});
  EXPECT_EQ(ann["category_id"], nullptr);
  EXPECT_EQ(ann["subcategory_id"], nullptr);
  EXPECT_EQ(ok("subjects_count_uncategorized", {{"organizationId", o}}), 3);
  EXPECT_EQ(column(ok("subjects_list_uncategorized", {{"organizationId", o}}), "display_name"),
            (Names{"Ann", "Bob", "Cy"}));
  EXPECT_TRUE(ok("categories_delete", {{"id", 9999}}).is_null());
}

// Each case starts with the same six labels and applies a team name to their subcategory. A label
// is replaced when it is null, blank or equal to the old name; a different one such as Green is
// left as it is.
TEST_F(OrgCommands, ApplyTeamRelabelsOnlyBlankOrFormerLabels) {
  struct Case {
    const char* label;
    Json old_name;
    const char* team;
    std::int64_t changed;
    Names after;
  };
  // The given name is trimmed before it is stored, and a row already carrying the result is not
  // counted. With a blank name, null, two spaces and Red become empty, but the second row was
  // empty already, so the count is 3 and not 4.
  const Case cases[] = {
      {"with the old name", "Red", " Blue ", 4, {"Blue", "Blue", "Blue", "Blue", "Green", "Blue"}},
      {"without an old name", nullptr, " Blue ", 3, {"Blue", "Blue", "Blue", "Red", "Green", "Blue"}},
      {"blank team name", "Red", " \t", 3, {"", "", "", "", "Green", "Blue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new organization for each case lets the Person IDs P0 to P5 be used again without a
    // conflict.
    const std::int64_t o = org(c.label);
    const std::int64_t cat = category(o, "C");
    const std::int64_t team = subcategory(cat, "T");
    const Json labels[] = {nullptr, "", "  ", "Red", "Green", "Blue"};
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < std::size(labels); ++i) {
      ids.push_back(subject(o, "P" + std::to_string(i), "N" + std::to_string(i),
                            {{"subcategory_id", team}, {"team_or_group", labels[i]}}));
    }
    // This person has no subcategory and no label, so a command that reached beyond the
    // subcategory would relabel them and raise the count.
    subject(o, "X", "Outside", {{"category_id", cat}});
    Json args = {{"subcategoryId", team}, {"teamName", c.team}};
    // For a case without an old name the key is left out altogether rather than sent as null.
    if (!c.old_name.is_null()) args["oldTeamName"] = c.old_name;
    EXPECT_EQ(ok("subcategory_apply_team", args), c.changed);
    Names after;
    for (std::int64_t id : ids) after.push_back(ok("subjects_get", {{"id", id}})["team_or_group"]);
    EXPECT_EQ(after, c.after);
  }
  EXPECT_EQ(ok("subcategory_apply_team", {{"subcategoryId", 424242}, {"teamName", "x"}}), 0);
}

TEST_F(OrgCommands, PersonIdsUnderAPrefixFollowLikeRulesInByteOrder) {
  const std::int64_t o = org("Club");
  // The prefix a matches letters of both cases, yet the answer is sorted by bytes: A10 comes
  // before A9 because 1 is below 9, and a3 is last because small letters follow capitals.
  for (const char* id : {"A9", "A10", "a3", "AB1", "B1"}) subject(o, id, id);
  subject(org("Other"), "A1", "elsewhere");
  EXPECT_EQ(ok("subjects_external_ids_with_prefix", {{"organizationId", o}, {"prefix", "a"}}),
            Json::parse(R"(["A10","A9","AB1","a3"])"));
  // "_" and "%" are letters of the prefix, not wildcards.
  EXPECT_EQ(ok("subjects_external_ids_with_prefix", {{"organizationId", o}, {"prefix", "_1"}}), Json::array());
  // An empty prefix matches all five ids of this organization, and still leaves out the A1 of the
  // other one.
  EXPECT_EQ(ok("subjects_external_ids_with_prefix", {{"organizationId", o}, {"prefix", ""}}).size(), 5u);
}

// Payloads with one unknown key are sent to several commands. Besides that key most carry a valid
// change, such as status done or the name Renamed, so a command that wrote first and complained
// later would be caught by the reads at the end.
TEST_F(OrgCommands, APayloadKeyTheRecordDoesNotHaveIsRefusedByNameAndChangesNothing) {
  const std::int64_t o = org("Club");
  const std::int64_t c = category(o, "Teams");
  const std::int64_t person = subject(o, "P1", "Ann", {{"jersey_number", "7"}});
  const std::int64_t shoot = job(o, "J1");
  struct Case {
    const char* command;
    Json payload;
    const char* error;
  };
  const Case cases[] = {
      // The page's camelCase for a snake_case field used to read as absent and clear the column.
      {"subjects_update",
       {{"id", person}, {"external_id", "P1"}, {"display_name", "Ann"}, {"is_staff", false}, {"jerseyNumber", "9"}},
       "unknown field `jerseyNumber`, expected one of `id`, `external_id`, `display_name`, `grade_or_year`, "
       "`team_or_group`, `is_staff`, `notes`, `category_id`, `subcategory_id`, `jersey_number`, `position`, "
       "`reference`"},
      {"organizations_update",
       {{"id", o}, {"name", "Club"}, {"orgType", "school"}},
       "unknown field `orgType`, expected one of `id`, `name`, `org_type`, `notes`, `stamp_templates`"},
      {"jobs_update",
       {{"id", shoot}, {"external_id", "J1"}, {"name", "Shoot J1"}, {"status", "done"}, {"aws", true}},
       "unknown field `aws`, expected one of `id`, `external_id`, `name`, `shoot_date`, `status`, `source_folder`, "
       "`notes`, `stamp_templates`, `aws_enabled`"},
      {"categories_update",
       {{"id", c}, {"name", "Renamed"}, {"sort_order", 3}},
       "unknown field `sort_order`, expected one of `id`, `name`, `description`"},
      {"subcategories_create",
       {{"category_id", c}, {"name", "Red"}, {"teamName", "Reds"}},
       "unknown field `teamName`, expected one of `category_id`, `name`, `display_name`, `description`, `team_name`, "
       "`reference_base`"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    // The expected lists name the accepted keys in a fixed order, so adding or moving a payload
    // field changes these texts.
    EXPECT_EQ(fails(k.command, {{"payload", k.payload}}),
              fmt::format("invalid args `payload` for command `{}`: {}", k.command, k.error));
  }
  // Inside a bulk call the key is refused within a list element, and the message names the
  // argument items instead of payload.
  EXPECT_EQ(fails("assignments_create_bulk",
                  {{"jobId", shoot}, {"items", {{{"job_id", shoot}, {"subject_id", person}, {"stampValue", "x"}}}}}),
            "invalid args `items` for command `assignments_create_bulk`: unknown field `stampValue`, expected one of "
            "`job_id`, `subject_id`, `stamp_value`, `secondary_code`");

  // These reads repeat the starting values: jersey 7, no org_type, status draft, one category
  // still called Teams, and no subcategory or assignment.
  EXPECT_EQ(ok("subjects_get", {{"id", person}})["jersey_number"], "7");
  EXPECT_EQ(ok("organizations_get", {{"id", o}})["org_type"], nullptr);
  EXPECT_EQ(ok("jobs_get", {{"id", shoot}})["status"], "draft");
  EXPECT_EQ(column(ok("categories_list", {{"organizationId", o}}), "name"), (Names{"Teams"}));
  EXPECT_TRUE(ok("subcategories_list", {{"categoryId", c}}).empty());
  EXPECT_TRUE(ok("assignments_list_for_job", {{"jobId", shoot}}).empty());
}

// An update clears a description that is left out, so an editor filled from the listing can
// preserve it only if the listing returns it.
TEST_F(OrgCommands, ListedSubcategoriesCarryTheirDescriptionSoAnEditCanKeepIt) {
  const std::int64_t c = category(org("Club"), "Teams");
  ok("subcategories_create", {{"payload", {{"category_id", c}, {"name", "Red"}, {"description", "under 12"}}}});
  Json listed = ok("subcategories_list", {{"categoryId", c}});
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["description"], "under 12");
  EXPECT_EQ(listed[0]["subject_count"], 0);
  // Every key the answer carries is one the record describes, in its order.
  Json made = ok("categories_update", {{"payload", {{"id", c}, {"name", "Squads"}}}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : made.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "organization_id", "name", "description", "sort_order", "created_at",
                                            "updated_at"}));
}

}  // namespace
}  // namespace tvl::commands::test
