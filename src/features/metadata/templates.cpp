/*
 * Resolves caption template sets over three levels and serves the commands that read, write and
 * check them. The job and organization levels hold a set as JSON text, which is parsed on each
 * read and written whole or cleared to NULL. The application level is no stored set: it is derived
 * from the one caption template setting through a table of four target fields, and writing it
 * folds the fields back into that object. Commands that touch the database do all their work
 * inside one pool write callback, so a lookup over several levels, or a write and its answer, sees
 * one state.
 */
#include "features/metadata/templates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "contract/features/metadata/records.h"
#include "contract/features/metadata/templates.commands.h"
#include "contract/templates/records.h"
#include "db/settings.h"
#include "features/metadata/template_store.h"
#include "templates/token_catalog.h"
#include "templates/validator.h"

namespace tvl::commands::templates {

using tvl::templates::TemplateSet;

namespace {

// A text that does not parse is an error, never a reason to fall back to the next level. The
// context is put in front of the parser's message so the caller can tell which level held the
// text. The library is spelled tvl::templates in full because plain templates means the commands'
// own namespace here.
Result<TemplateSet> read_stored(const std::string& text, std::string_view context) {
  auto set = tvl::templates::parse_template_set(text);
  if (!set) return Error(fmt::format("{}{}", context, set.error().message()));
  return std::move(set).value();
}

// Prefix for the lookups of the set in force; the two plain getters name their level in a prefix
// of their own.
constexpr std::string_view kInvalid = "invalid stamp_templates JSON: ";

// The one default caption template is the setting iptc_default_template
// (field id to template text), which the photo window and the workspace
// compose with; a job without a set of its own, or of its organization's,
// writes the same fields through these targets.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTargetFields = {{
    {"UserComment", "user_comment"},
    {"Keywords", "keywords"},
    {"Caption-Abstract", "description"},
    {"PersonInImage", "persons"},
}};

// The stored template as an object, or none when it is missing or no JSON object.
Result<std::optional<Json>> stored_caption_template(db::Connection& conn) {
  auto text = TRY(settings::stored_text(conn, settings::keys::kIptcDefaultTemplate));
  if (!text) return std::optional<Json>{};
  auto parsed = parse_json(*text);
  // A damaged text, or valid JSON of another kind such as [], counts as missing. Only a failed
  // database read is passed on as an error.
  if (!parsed || !parsed->is_object()) return std::optional<Json>{};
  return std::optional<Json>(std::move(parsed).value());
}

// Without a stored template: {person_name} in the person fields, as the
// metadata editor starts it (iptc_person_default_fields, else its three).
Result<Json> first_caption_template(db::Connection& conn) {
  std::vector<std::string> ids{"persons", "personality", "title_object_name"};
  if (auto listed = TRY(settings::stored_text(conn, settings::keys::kIptcPersonDefaultFields))) {
    if (auto parsed = parse_json(*listed); parsed && parsed->is_array()) {
      // Any array replaces the three ids, even an empty one: [] gives an empty object and so a set
      // with all four fields switched off. Entries that are not strings are skipped.
      ids.clear();
      for (const auto& id : *parsed)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  }
  // Ids that no target maps to are kept too. With the three built-in ids only "persons" reaches
  // the set, as PersonInImage; the other two matter when the object is saved.
  Json out = Json::object();
  for (const auto& id : ids) out[id] = "{person_name}";
  return out;
}

// Empty for a missing, non-string or blank value. Otherwise the text comes back untrimmed, so "
// {person_name} " keeps its spaces; the trim serves the test alone.
std::string non_blank_text(const Json& object, std::string_view id) {
  const auto it = object.find(std::string(id));
  if (it == object.end() || !it->is_string()) return {};
  const std::string text = it->get<std::string>();
  return unicode::trim_white_space(text).empty() ? std::string() : text;
}

// Starts from the built-in set so that whatever a set holds besides its fields keeps the built-in
// value; only the fields are replaced. All four targets appear in table order, those without text
// as empty and switched off.
TemplateSet set_of_caption_template(const Json& object) {
  TemplateSet set = tvl::templates::builtin_default_set();
  set.fields.clear();
  for (const auto& [target, id] : kTargetFields) {
    std::string text = non_blank_text(object, id);
    const bool enabled = !text.empty();
    set.fields.push_back({std::string(target), std::move(text), enabled});
  }
  return set;
}

}  // namespace

// A stored object is taken whole and not filled up from the first template: a stored {} gives four
// disabled fields, while a missing one gives the person default.
Result<TemplateSet> app_default_set(db::Connection& conn) {
  if (auto stored = TRY(stored_caption_template(conn))) return set_of_caption_template(*stored);
  return set_of_caption_template(TRY(first_caption_template(conn)));
}

namespace {

// Changes the stored object in place instead of building a new one, because it also holds ids
// outside the four targets, and those must survive the write. Fields of the set whose target is
// not in the table are ignored.
Status store_app_default_set(db::Connection& conn, const TemplateSet& set) {
  // A missing template becomes a JSON null here, which is no object, so the next line starts from
  // the person defaults.
  Json object = TRY(stored_caption_template(conn)).value_or(Json());
  if (!object.is_object()) object = TRY(first_caption_template(conn));
  for (const auto& [target, id] : kTargetFields) {
    // The first field of a target holds it, as the editor shows it.
    const auto f =
        std::find_if(set.fields.begin(), set.fields.end(), [&](const auto& x) { return x.target == target; });
    // A target the set does not mention keeps its stored text; only a field that is present but
    // disabled or blank clears it.
    if (f == set.fields.end()) continue;
    if (f->enabled && !unicode::trim_white_space(f->template_text).empty()) {
      object[std::string(id)] = f->template_text;
    } else {
      // Having no key is how the object says "off", so the text of a disabled field is not kept.
      object.erase(std::string(id));
    }
  }
  return settings::set_text(conn, settings::keys::kIptcDefaultTemplate, dump_json(object));
}

}  // namespace

// Fails for an unknown job, for example "Job 7 not found", and for a stored text that does not
// parse. The first member of the answer names the level the set came from.
Result<EffectiveTemplateSet> effective_set_for_job(db::DbPool& pool, std::int64_t job_id) {
  return pool.write([&](db::Connection& conn) -> Result<EffectiveTemplateSet> {
    auto job = TRY(db::job_templates(conn, job_id));
    if (!job) return Error(fmt::format("Job {} not found", job_id));
    if (job->stamp_templates) return EffectiveTemplateSet{"job", TRY(read_stored(*job->stamp_templates, kInvalid))};
    // Both an organization without a row and one whose value is NULL come back as nothing and lead
    // on to the application default.
    if (auto org = TRY(db::org_templates(conn, job->organization_id))) {
      return EffectiveTemplateSet{"organization", TRY(read_stored(*org, kInvalid))};
    }
    return EffectiveTemplateSet{"app_default", TRY(app_default_set(conn))};
  });
}

namespace {

// Looks at the job's own level only. An unknown job and a job that inherits both answer nothing,
// unlike the effective lookup, which fails for an unknown job.
Result<std::optional<TemplateSet>> templates_get_job(Call& call,
                                                     const contract::metadata_templates::TemplatesGetJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.job_id;
  return pool->write([&](db::Connection& c) -> Result<std::optional<TemplateSet>> {
    auto job = TRY(db::job_templates(c, id));
    if (!job || !job->stamp_templates) return std::optional<TemplateSet>{};
    return std::optional<TemplateSet>(TRY(read_stored(*job->stamp_templates, "invalid job stamp_templates: ")));
  });
}

// The organization's own level, without the application default behind it; an unknown id answers
// nothing.
Result<std::optional<TemplateSet>> templates_get_org(Call& call,
                                                     const contract::metadata_templates::TemplatesGetOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.organization_id;
  return pool->write([&](db::Connection& c) -> Result<std::optional<TemplateSet>> {
    auto text = TRY(db::org_templates(c, id));
    if (!text) return std::optional<TemplateSet>{};
    return std::optional<TemplateSet>(TRY(read_stored(*text, "invalid org stamp_templates: ")));
  });
}

// No set becomes no text, which the store writes as NULL, so clearing a level makes it inherit
// again.
std::optional<std::string> stored_text(const std::optional<TemplateSet>& set) {
  if (!set) return std::nullopt;
  return tvl::templates::to_text(*set);
}

// The set level's writers answer the set as stored, or null once cleared.
Result<std::optional<TemplateSet>> templates_set_job(Call& call,
                                                     const contract::metadata_templates::TemplatesSetJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.job_id;
  const auto& payload = args.payload;
  // An absent payload clears the job's set. The answer is the payload itself rather than a second
  // read, since the whole set is serialized at this level.
  TRY(pool->write([&](db::Connection& c) { return db::set_job_templates(c, id, stored_text(payload)); }));
  return payload;
}

Result<std::optional<TemplateSet>> templates_set_org(Call& call,
                                                     const contract::metadata_templates::TemplatesSetOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.organization_id;
  const auto& payload = args.payload;
  TRY(pool->write([&](db::Connection& c) { return db::set_org_templates(c, id, stored_text(payload)); }));
  return payload;
}

Result<TemplateSet> templates_app_default(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write([](db::Connection& c) { return app_default_set(c); });
}

Result<TemplateSet> templates_set_app_default(Call& call,
                                              const contract::metadata_templates::TemplatesSetAppDefaultArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto& payload = args.payload;
  // Answers the set as stored: a field switched off keeps no text.
  return pool->write([&](db::Connection& c) -> Result<TemplateSet> {
    // Write and read back share one callback, so no other writer comes between them. The answer
    // can differ from the payload: Keywords sent disabled with the text "x" loses its key and
    // comes back empty and disabled.
    TRY(store_app_default_set(c, payload));
    return app_default_set(c);
  });
}

Result<EffectiveTemplateSet> templates_effective_for_job(
    Call& call, const contract::metadata_templates::TemplatesEffectiveForJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return effective_set_for_job(*pool, args.job_id);
}

// The job lookup without its first step. An organization id without a row is no error here and
// answers the application default.
Result<EffectiveTemplateSet> templates_effective_for_org(
    Call& call, const contract::metadata_templates::TemplatesEffectiveForOrgArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto id = args.organization_id;
  return pool->write([&](db::Connection& c) -> Result<EffectiveTemplateSet> {
    if (auto text = TRY(db::org_templates(c, id))) {
      return EffectiveTemplateSet{"organization", TRY(read_stored(*text, kInvalid))};
    }
    return EffectiveTemplateSet{"app_default", TRY(app_default_set(c))};
  });
}

// Needs no database: the payload is judged as sent, before anything is stored, and the findings
// come back as a report.
Result<tvl::templates::ValidationReport> templates_validate(
    Call&, const contract::metadata_templates::TemplatesValidateArgs& args) {
  return tvl::templates::validate(args.payload);
}

Result<std::vector<TokenCatalogEntry>> templates_token_catalog(Call&) {
  std::vector<TokenCatalogEntry> out;
  for (const auto& t : tvl::templates::token_catalog()) {
    // The catalog's texts are copied into strings, so the answer owns what it carries.
    out.push_back({.name = std::string(t.name),
                   .label = std::string(t.label),
                   .category = std::string(t.category),
                   .example = std::string(t.example)});
  }
  return out;
}

}  // namespace
}  // namespace tvl::commands::templates

namespace tvl::commands {

void register_templates_commands(CommandTable& table) {
  using namespace templates;
  // The handlers live in the nested templates namespace; the using directive above makes them
  // visible here by their plain names.
  table.add_all(TVL_COMMANDS_METADATA_TEMPLATES);
}

}  // namespace tvl::commands
