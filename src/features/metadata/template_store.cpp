/*
 * Reads and replaces the stamp template text stored on a job or an organization, passing it
 * through unparsed.
 */
#include "features/metadata/template_store.h"

namespace tvl::db {

Result<std::optional<JobTemplates>> job_templates(Connection& conn, std::int64_t job_id) {
  auto row = TRY(conn.query_row("SELECT stamp_templates, organization_id FROM jobs WHERE id = ?1", {job_id}));
  // An absent result means no such job; a job without its own templates comes back with an absent
  // text inside.
  if (!row) return std::optional<JobTemplates>{};
  return std::optional<JobTemplates>(JobTemplates{row->text_at(0), row->int_at(1).value_or(0)});
}

Result<std::optional<std::string>> org_templates(Connection& conn, std::int64_t org_id) {
  auto row = TRY(conn.query_row("SELECT stamp_templates FROM organizations WHERE id = ?1", {org_id}));
  // Here a missing organization and one without templates look the same.
  if (!row) return std::optional<std::string>{};
  return row->text_at(0);
}

// An absent text stores NULL and so clears the templates; an unknown id still succeeds.
Status set_job_templates(Connection& conn, std::int64_t job_id, const std::optional<std::string>& text) {
  TRY(conn.execute("UPDATE jobs SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   {text, job_id}));
  return {};
}

Status set_org_templates(Connection& conn, std::int64_t org_id, const std::optional<std::string>& text) {
  TRY(conn.execute("UPDATE organizations SET stamp_templates = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   {text, org_id}));
  return {};
}

}  // namespace tvl::db
