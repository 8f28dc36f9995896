// The organizations table: the clients whose people, groups and shoots the
// other tables hold. Every function takes a borrowed connection whose write
// lock the caller holds (see DbPool) and passes SQLite's own error texts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct Organization {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;  // template-set JSON, never parsed here
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> cloud_client_id;
};

struct NewOrganization {
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
};

// Every writable column; an absent optional clears the stored value.
struct OrganizationUpdate {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
};

// Nothing when no row has the id.
Result<std::optional<Organization>> get_organization(Connection& conn, std::int64_t id);
// Every organization by name, ASCII letters compared without case.
Result<std::vector<Organization>> list_organizations(Connection& conn);
// The stored row as read back after the write.
Result<Organization> create_organization(Connection& conn, const NewOrganization& org);
Result<Organization> update_organization(Connection& conn, const OrganizationUpdate& org);
// The organization with its jobs, people, groups and everything the foreign
// keys hang from them, in one transaction. An unknown id deletes nothing.
Status delete_organization(Connection& conn, std::int64_t id);

}  // namespace tvl::db
