// The validator's findings and the token catalog it checks names against.
#include "templates/validator.h"

#include <gtest/gtest.h>

#include "contract/templates/records.h"
#include "templates/token_catalog.h"

namespace tvl::templates {
namespace {

// Validates the template as a single enabled field and flattens each finding to "kind: detail".
// The field name is dropped here; the JSON comparison further down covers it.
std::vector<std::string> details(const std::string& tmpl) {
  TemplateSet set{1, "; ", {{"Keywords", tmpl, true}}};
  std::vector<std::string> out;
  for (const auto& i : validate(set).issues) out.push_back(i.kind + ": " + i.detail);
  return out;
}

TEST(Validator, EdgeCases) {
  using D = std::vector<std::string>;
  struct Case {
    const char* label;
    std::string tmpl;
    D issues;
  };
  // An unknown name gives one finding per occurrence, so the same typo twice gives two. Text that
  // is not read as a token, such as a name with capitals, a vertical bar or an unclosed brace, is
  // plain text and gives none.
  const std::vector<Case> cases = {
      {"blank with tabs and breaks",
       " \t\r\n ",
       {"empty_template_enabled: Field is enabled but the template is blank."}},
      {"catalog tokens", "{person_name} #{jersey_number}", {}},
      {"upper case is no token", "{Person_Name}", {}},
      {"repeated unknown",
       "{nmae} and {nmae}",
       {"unknown_token: `{nmae}` is not a recognized token", "unknown_token: `{nmae}` is not a recognized token"}},
      {"colon token", "{col:b}", {"unknown_token: `{col:b}` (custom tokens land in Phase 2)"}},
      {"vertical bar", "{a|b}", {}},
      {"unclosed", "{person_name", {}},
      {"inverted braces", "}{team}{", {}},
      {"inner braces not looked at", "{a{bogus}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(details(c.tmpl), c.issues) << c.label;
}

// The disabled third field holds an unknown token and must add nothing. The other findings follow
// the order of the fields.
TEST(Validator, SkipsDisabledFieldsAndReportsFieldByField) {
  TemplateSet set{1,
                  "; ",
                  {{"Keywords", "{person_name}, {nmae}", true},
                   {"UserComment", "  ", true},
                   {"Caption-Abstract", "{bogus}", false}}};
  auto report = validate(set);
  EXPECT_FALSE(report.ok);
  // Comparing the whole JSON text also fixes the order of the keys.
  EXPECT_EQ(dump_json(to_json(report)),
            R"({"ok":false,"issues":[{"field_target":"Keywords","kind":"unknown_token","detail":"`{nmae}` is not a )"
            R"(recognized token"},{"field_target":"UserComment","kind":"empty_template_enabled","detail":"Field is )"
            R"(enabled but the template is blank."}]})");
  // A set without fields has nothing to report and is valid.
  EXPECT_TRUE(validate(TemplateSet{1, "", {}}).ok);
}

TEST(TokenCatalog, EightyOneEntriesInOrderAllValid) {
  auto catalog = token_catalog();
  // This must stop the test on failure, because the probes below index up to entry 80.
  ASSERT_EQ(catalog.size(), 81u);
  struct Probe {
    std::size_t index;
    std::string_view name, label, category;
  };
  for (const Probe& p :
       {Probe{0, "person_id", "Person ID", "subject"}, Probe{13, "sequence", "", "subject"},
        Probe{19, "col_b", "Column B (raw)", "columns"}, Probe{31, "shoot_date", "Shoot Date", "job"},
        Probe{34, "event_id", "Person-Event ID", "assignment"}, Probe{52, "camera_serial", "Camera Serial #", "photo"},
        Probe{53, "vorlink_long1", "Long 1 (Vorlink)", "subject"},
        Probe{75, "iptc_category", "IPTC Category (current)", "iptc"},
        Probe{80, "brantle_f", "Brantle — Column F", "brantle"}}) {
    EXPECT_EQ(catalog[p.index].name, p.name);
    // An empty label in a probe, as for "sequence", means that the label is not compared.
    if (!p.label.empty()) {
      EXPECT_EQ(catalog[p.index].label, p.label);
    }
    EXPECT_EQ(catalog[p.index].category, p.category);
  }
  for (const auto& t : catalog) {
    EXPECT_TRUE(details("{" + std::string(t.name) + "}").empty()) << t.name;
    std::string upper(t.name);
    // Turns the first letter into a capital, for example 'p' - 'a' + 'A' = 'P', which relies on
    // names starting with a lower-case ASCII letter. The changed name is no longer a token, so it
    // gives no finding.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_TRUE(details("{" + upper + "}").empty()) << upper;
  }
}

}  // namespace
}  // namespace tvl::templates
