#include "features/metadata/templates.h"

#include <fmt/format.h>

#include "contract/features/metadata/records.h"
#include "contract/features/metadata/templates.commands.h"
#include "contract/templates/records.h"
#include "features/metadata/template_store.h"
#include "templates/token_catalog.h"
#include "templates/validator.h"

namespace tvl::commands::templates {

using tvl::templates::TemplateSet;

namespace {

Result<TemplateSet> read_stored(const std::string& text, std::string_view context) {
  auto set = tvl::templates::parse_template_set(text);
  if (!set) return Error(fmt::format("{}{}", context, set.error().message()));
  return std::move(set).value();
}

constexpr std::string_view kInvalid = "invalid stamp_templates JSON: ";

}  // namespace

Result<TemplateSet> app_default_set(db::Connection& conn) {
  auto text = TRY(db::app_default_templates(conn));
  if (!text) return tvl::templates::builtin_default_set();
  return read_stored(*text, kInvalid);
}

Result<EffectiveTemplateSet> effective_set_for_job(db::DbPool& pool, std::int64_t job_id) {
  return pool.write([&](db::Connection& conn) -> Result<EffectiveTemplateSet> {
    auto job = TRY(db::job_templates(conn, job_id));
    if (!job) return Error(fmt::format("Job {} not found", job_id));
    if (job->stamp_templates) return EffectiveTemplateSet{"job", TRY(read_stored(*job->stamp_templates, kInvalid))};
    if (auto org = TRY(db::org_templates(conn, job->organization_id))) {
      return EffectiveTemplateSet{"organization", TRY(read_stored(*org, kInvalid))};
    }
    return EffectiveTemplateSet{"app_default", TRY(app_default_set(conn))};
  });
}

namespace {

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
  TRY(pool->write(
      [&](db::Connection& c) { return db::set_app_default_templates(c, tvl::templates::to_text(payload)); }));
  return payload;
}

Result<EffectiveTemplateSet> templates_effective_for_job(
    Call& call, const contract::metadata_templates::TemplatesEffectiveForJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return effective_set_for_job(*pool, args.job_id);
}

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

Result<tvl::templates::ValidationReport> templates_validate(
    Call&, const contract::metadata_templates::TemplatesValidateArgs& args) {
  return tvl::templates::validate(args.payload);
}

Result<std::vector<TokenCatalogEntry>> templates_token_catalog(Call&) {
  std::vector<TokenCatalogEntry> out;
  for (const auto& t : tvl::templates::token_catalog()) {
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
  table.add_all(TVL_COMMANDS_METADATA_TEMPLATES);
}

}  // namespace tvl::commands
