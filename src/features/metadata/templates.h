// The template commands: the job, organization and application levels of the
// caption template sets, the set in force for a job or an organization, the
// validator and the token catalog. Reads and writes run on the read-write
// connection under its lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/dispatch.h"
#include "db/connection.h"
#include "db/pool.h"
#include "templates/template_set.h"

namespace tvl::commands::templates {

using tvl::templates::EffectiveTemplateSet;

// The setting's set, or the built-in default when it has no row or is NULL.
// The caller holds the connection's lock.
Result<tvl::templates::TemplateSet> app_default_set(db::Connection& conn);
// Job, else organization, else application default. Takes the lock itself.
Result<EffectiveTemplateSet> effective_set_for_job(db::DbPool& pool, std::int64_t job_id);

}  // namespace tvl::commands::templates

namespace tvl::commands {
void register_templates_commands(CommandTable& table);
}  // namespace tvl::commands
