// Where caption template sets are stored: the stamp_templates columns of jobs
// and organizations and the setting default_stamp_templates. The texts are
// passed through unparsed. Every function takes a borrowed connection whose
// write lock the caller holds and passes SQLite's own error texts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct JobTemplates {
  std::optional<std::string> stamp_templates;  // NULL: the job inherits
  std::int64_t organization_id = 0;
};

// Nothing when no job has the id.
Result<std::optional<JobTemplates>> job_templates(Connection& conn, std::int64_t job_id);
// Nothing when no organization has the id or its value is NULL.
Result<std::optional<std::string>> org_templates(Connection& conn, std::int64_t org_id);

// An absent text stores NULL; an id without a row changes nothing.
Status set_job_templates(Connection& conn, std::int64_t job_id, const std::optional<std::string>& text);
Status set_org_templates(Connection& conn, std::int64_t org_id, const std::optional<std::string>& text);

}  // namespace tvl::db
