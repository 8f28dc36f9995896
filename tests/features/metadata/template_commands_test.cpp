// The template levels, the chain in force for a job or an organization, the
// validator and catalog commands, through the real dispatcher on a real
// database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contract/templates/records.h"
#include "support/org_fixture.h"
#include "templates/template_set.h"

namespace tvl::commands::test {
namespace {

Json one_field_set(const std::string& tmpl) {
  return Json::parse(R"({"version":1,"joiner":", ","fields":[{"target":"Keywords","template":")" + tmpl +
                     R"(","enabled":true}]})");
}

// The app default as the four targets of the one caption template.
Json caption_set(const std::string& comment, const std::string& keywords, const std::string& caption,
                 const std::string& persons) {
  Json fields = Json::array();
  for (const auto& [target, text] : std::vector<std::pair<std::string, std::string>>{
           {"UserComment", comment}, {"Keywords", keywords}, {"Caption-Abstract", caption}, {"PersonInImage", persons}})
    fields.push_back({{"target", target}, {"template", text}, {"enabled", !text.empty()}});
  return Json{{"version", 1}, {"joiner", "; "}, {"fields", fields}};
}

class TemplateCommands : public OrgCommands {};

TEST_F(TemplateCommands, TheChainAnswersJobThenOrganizationThenAppDefault) {
  const auto school = org("School");
  const auto job_id = job(school, "J1");
  // A new database: the caption template's first form, {person_name} in the person fields.
  const Json builtin = caption_set("", "", "", "{person_name}");
  EXPECT_EQ(ok("templates_app_default"), builtin);
  EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}}),
            (Json{{"source", "app_default"}, {"set", builtin}}));
  EXPECT_EQ(ok("templates_effective_for_org", {{"organizationId", school}}),
            (Json{{"source", "app_default"}, {"set", builtin}}));

  ok("templates_set_org", {{"organizationId", school}, {"payload", one_field_set("{team}")}});
  EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}})["source"], "organization");

  // A key the set does not have is refused by name (a misspelt one would be
  // lost); the stored text is compact, in key order.
  Json with_extra = one_field_set("{person_name}");
  with_extra["extra"] = 1;
  EXPECT_EQ(fails("templates_set_job", {{"jobId", job_id}, {"payload", with_extra}}),
            "invalid args `payload` for command `templates_set_job`: unknown field `extra`, expected one of `version`, "
            "`joiner`, `fields`");
  EXPECT_EQ(ok("templates_set_job", {{"jobId", job_id}, {"payload", one_field_set("{person_name}")}}),
            one_field_set("{person_name}"));
  EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}}),
            (Json{{"source", "job"}, {"set", one_field_set("{person_name}")}}));
  auto stored = pool_->write(
      [&](db::Connection& c) { return c.query_row("SELECT stamp_templates FROM jobs WHERE id = ?1", {job_id}); });
  EXPECT_EQ(
      (*stored)->text_at(0).value(),
      R"({"version":1,"joiner":", ","fields":[{"target":"Keywords","template":"{person_name}","enabled":true}]})");

  // Clearing the job's set inherits again; a missing payload clears as well.
  EXPECT_EQ(ok("templates_set_job", {{"jobId", job_id}}), nullptr);
  EXPECT_EQ(ok("templates_get_job", {{"jobId", job_id}}), nullptr);
  EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}})["source"], "organization");
  ok("templates_set_org", {{"organizationId", school}, {"payload", nullptr}});

  EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}}),
            (Json{{"source", "app_default"}, {"set", builtin}}));
  // Storing the app default writes the one caption template: the targets it
  // names, the template's other fields kept.
  EXPECT_EQ(ok("templates_set_app_default", {{"payload", one_field_set("{grade}")}}),
            caption_set("", "{grade}", "", "{person_name}"));
  EXPECT_EQ(ok("templates_app_default"), caption_set("", "{grade}", "", "{person_name}"));
  EXPECT_EQ(
      ok("settings_get", {{"key", "iptc_default_template"}}),
      R"({"persons":"{person_name}","personality":"{person_name}","title_object_name":"{person_name}","keywords":"{grade}"})");

  // Unknown rows: only the job chain fails.
  EXPECT_EQ(fails("templates_effective_for_job", {{"jobId", 42}}), "Job 42 not found");
  EXPECT_EQ(ok("templates_get_job", {{"jobId", 42}}), nullptr);
  EXPECT_EQ(ok("templates_set_org", {{"organizationId", 999}, {"payload", one_field_set("x")}}), one_field_set("x"));
  EXPECT_EQ(ok("templates_effective_for_org", {{"organizationId", 999}})["source"], "app_default");
}

// The metadata editor's Save as Default and the settings' editor keep one
// template: what one stores, the other and a job's write read.
TEST_F(TemplateCommands, TheAppDefaultIsTheOneCaptionTemplate) {
  const auto job_id = job(org("School"), "J1");
  struct Case {
    std::string stored;  // iptc_default_template as the editor saved it, or "" for none
    Json app_default;
  };
  const std::vector<Case> cases = {
      {R"({"description":"{sequence} at the park","keywords":"{team}, {organization}"})",
       caption_set("", "{team}, {organization}", "{sequence} at the park", "")},
      // Blank texts and fields without a target write nothing.
      {R"({"persons":"{person_name}","description":"  ","headline":"{team}","user_comment":"{event_id}"})",
       caption_set("{event_id}", "", "", "{person_name}")},
      // Not an object: the first form; a listed set of person fields is honoured.
      {R"(["description"])", caption_set("", "", "", "{person_name}")},
  };
  for (const auto& c : cases) {
    ok("settings_set", {{"key", "iptc_default_template"}, {"value", c.stored}});
    EXPECT_EQ(ok("templates_app_default"), c.app_default) << c.stored;
    EXPECT_EQ(ok("templates_effective_for_job", {{"jobId", job_id}})["set"], c.app_default) << c.stored;
  }
  ok("settings_set", {{"key", "iptc_person_default_fields"}, {"value", R"(["description"])"}});
  exec("DELETE FROM settings WHERE key = 'iptc_default_template'");
  EXPECT_EQ(ok("templates_app_default"), caption_set("", "", "{person_name}", ""));

  // A field switched off in the settings' editor leaves the template.
  ok("settings_set", {{"key", "iptc_default_template"},
                      {"value", R"({"description":"{sequence}","headline":"{team}","keywords":"{team}"})"}});
  Json off = caption_set("", "{team}", "{sequence}", "");
  off["fields"][2]["enabled"] = false;
  EXPECT_EQ(ok("templates_set_app_default", {{"payload", off}}), caption_set("", "{team}", "", ""));
  EXPECT_EQ(ok("settings_get", {{"key", "iptc_default_template"}}), R"({"headline":"{team}","keywords":"{team}"})");
}

TEST_F(TemplateCommands, BrokenStoredTextFailsItsLevelWithoutFallingThrough) {
  const auto school = org("School");
  const auto job_id = job(school, "J1");
  ok("templates_set_org", {{"organizationId", school}, {"payload", one_field_set("{team}")}});
  exec("UPDATE jobs SET stamp_templates = '' WHERE id = " + std::to_string(job_id));
  EXPECT_EQ(fails("templates_get_job", {{"jobId", job_id}}),
            "invalid job stamp_templates: EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(fails("templates_effective_for_job", {{"jobId", job_id}}),
            "invalid stamp_templates JSON: EOF while parsing a value at line 1 column 1");
  exec("UPDATE organizations SET stamp_templates = '{\"joiner\":\"\",\"fields\":[]}' WHERE id = " +
       std::to_string(school));
  EXPECT_EQ(fails("templates_get_org", {{"organizationId", school}}),
            "invalid org stamp_templates: missing field `version` at line 1 column 25");
  EXPECT_EQ(fails("templates_effective_for_org", {{"organizationId", school}}),
            "invalid stamp_templates JSON: missing field `version` at line 1 column 25");
  // Bad payloads never reach the database.
  auto bad = call("templates_set_app_default", {{"payload", nullptr}});
  EXPECT_FALSE(bad.ok);
  auto lower =
      call("templates_set_org", {{"organizationId", school},
                                 {"payload", Json::parse(R"({"version":1,"joiner":"","fields":[)"
                                                         R"({"target":"keywords","template":"","enabled":true}]})")}});
  EXPECT_FALSE(lower.ok);
  EXPECT_NE(lower.error().find("unknown variant `keywords`"), std::string::npos) << lower.error();
}

TEST_F(TemplateCommands, ValidatorAndCatalogCommands) {
  Json report = ok("templates_validate", {{"payload", one_field_set("{person_name} {nmae}")}});
  EXPECT_EQ(report, Json::parse(R"({"ok":false,"issues":[{"field_target":"Keywords","kind":"unknown_token",)"
                                R"("detail":"`{nmae}` is not a recognized token"}]})"));
  Json catalog = ok("templates_token_catalog");
  ASSERT_EQ(catalog.size(), 81u);
  EXPECT_EQ(catalog[0].dump(), R"({"name":"person_id","label":"Person ID","category":"subject","example":"RU-12345"})");
  EXPECT_EQ(catalog[80]["name"], "brantle_f");
}

// Every command that takes a set refuses one that is not a set, naming the
// key at whatever depth it lies, and stores nothing.
TEST_F(TemplateCommands, EveryCommandTakingASetRefusesABadOneNamingTheKey) {
  const auto school = org("School");
  const auto job_id = job(school, "J1");
  struct Case {
    const char* label;
    std::function<void(Json&)> spoil;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a misspelt key of the set", [](Json& s) { s["jioner"] = s["joiner"]; },
       "unknown field `jioner`, expected one of `version`, `joiner`, `fields`"},
      {"a misspelt key of a field", [](Json& s) { s["fields"][0]["templat"] = "{team}"; },
       "unknown field `templat`, expected one of `target`, `template`, `enabled`"},
      {"a flag given as text", [](Json& s) { s["fields"][0]["enabled"] = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"a version given as text", [](Json& s) { s["version"] = "1"; }, "invalid type: string \"1\", expected u32"},
      {"a negative version", [](Json& s) { s["version"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {"a target in the wrong case", [](Json& s) { s["fields"][0]["target"] = "keywords"; },
       "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, `PersonInImage`"},
      {"the fields left out", [](Json& s) { s.erase("fields"); }, "missing field `fields`"},
      {"fields given as an object", [](Json& s) { s["fields"] = Json::object(); },
       "invalid type: map, expected a sequence"},
      {"a number for the set", [](Json& s) { s = 7; }, "invalid type: integer `7`, expected struct TemplateSet"},
  };
  const std::vector<std::pair<std::string, Json>> commands = {
      {"templates_set_job", {{"jobId", job_id}}},
      {"templates_set_org", {{"organizationId", school}}},
      {"templates_set_app_default", Json::object()},
      {"templates_validate", Json::object()},
  };
  const Json app_default = ok("templates_app_default");
  for (const auto& [command, base] : commands) {
    for (const Case& c : cases) {
      Json args = base;
      Json payload = one_field_set("{team}");
      c.spoil(payload);
      args["payload"] = payload;
      EXPECT_EQ(fails(command, args), "invalid args `payload` for command `" + command + "`: " + c.refusal)
          << command << ": " << c.label;
    }
  }
  EXPECT_EQ(ok("templates_get_job", {{"jobId", job_id}}), nullptr);
  EXPECT_EQ(ok("templates_get_org", {{"organizationId", school}}), nullptr);
  EXPECT_EQ(ok("templates_app_default"), app_default);
}

}  // namespace
}  // namespace tvl::commands::test
