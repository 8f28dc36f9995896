/*
 * Reads and writes the rows of the organizations table on the caller's connection. Both reads
 * share one column list and one row mapper, and create and update end by reading their row back
 * through get_organization, so the caller gets what the database holds, the new updated_at
 * included. Deletion takes several statements and runs them in a transaction of its own.
 */
#include "db/org_store.h"

#include <fmt/format.h>

namespace tvl::db {
namespace {

// organization_from_row reads these columns by position, so a column added anywhere but at the end
// shifts the indices there.
constexpr std::string_view kSelect =
    "SELECT id, name, org_type, notes, stamp_templates, created_at, updated_at, cloud_client_id FROM organizations";

Organization organization_from_row(const Row& r) {
  Organization o;
  o.id = r.int_at(0).value_or(0);
  o.name = r.text_at(1).value_or("");
  o.org_type = r.text_at(2);
  o.notes = r.text_at(3);
  o.stamp_templates = r.text_at(4);
  o.created_at = r.text_at(5).value_or("");
  o.updated_at = r.text_at(6).value_or("");
  o.cloud_client_id = r.text_at(7);
  return o;
}

}  // namespace

Result<std::optional<Organization>> get_organization(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("{} WHERE id = ?1", kSelect), {id}));
  if (!row) return std::optional<Organization>{};
  return std::optional<Organization>(organization_from_row(*row));
}

Result<std::vector<Organization>> list_organizations(Connection& conn) {
  auto rows = TRY(conn.query(fmt::format("{} ORDER BY name COLLATE NOCASE", kSelect)));
  std::vector<Organization> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(organization_from_row(r));
  return out;
}

Result<Organization> create_organization(Connection& conn, const NewOrganization& org) {
  TRY(conn.execute("INSERT INTO organizations (name, org_type, notes) VALUES (?1, ?2, ?3)",
                   {org.name, org.org_type, org.notes}));
  // The id belongs to the last insert on this connection, so no other insert may come between; the
  // caller's write lock keeps other threads out.
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_organization(conn, id));
  if (!stored) return Error(fmt::format("Organization {} not found after insert", id));
  return std::move(*stored);
}

Result<Organization> update_organization(Connection& conn, const OrganizationUpdate& org) {
  TRY(
      conn.execute("UPDATE organizations SET name = ?1, org_type = ?2, notes = ?3, stamp_templates = ?4, "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
                   {org.name, org.org_type, org.notes, org.stamp_templates, org.id}));
  auto stored = TRY(get_organization(conn, org.id));
  // An UPDATE that matches no row still succeeds in SQLite, so an unknown id first shows here, as
  // a missing row.
  if (!stored) return Error(fmt::format("Organization {} not found after update", org.id));
  return std::move(*stored);
}

Status delete_organization(Connection& conn, std::int64_t id) {
  Transaction tx = TRY(conn.begin());
  // Assignments hold their people with RESTRICT, so they go first: those of
  // the organization's jobs and those of its people on other organizations'
  // jobs.
  TRY(
      conn.execute("DELETE FROM job_assignments WHERE job_id IN (SELECT id FROM jobs WHERE organization_id = ?1) "
                   "OR subject_id IN (SELECT id FROM subjects WHERE organization_id = ?1)",
                   {id}));
  // The jobs, people and groups go through the foreign keys, which needs their enforcement
  // switched on for this connection.
  TRY(conn.execute("DELETE FROM organizations WHERE id = ?1", {id}));
  return tx.commit();
}

}  // namespace tvl::db
