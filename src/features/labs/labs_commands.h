// The labs family: the blur calibration lab and the reference-learning
// reports (labs_status, labs_reference_report, labs_reference_eligibility).
// Read-only: reports go to the cache folder or come back as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/dispatch.h"
#include "db/connection.h"

namespace tvl::features::labs {

void register_labs_commands(CommandTable& table);

// The reason a face may not become an alternate reference of the subject,
// or nothing when it may; a failed judgement gives its error text.
std::optional<std::string> reference_eligibility_message(db::Connection& conn, std::int64_t subject_id,
                                                         std::span<const std::uint8_t> embedding,
                                                         std::string_view model_version);

}  // namespace tvl::features::labs
