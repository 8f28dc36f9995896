// Promotion of a detected face to an alternate reference of its subject,
// judged against the subject's other references and held to three
// alternates, with an optional eviction of the oldest. Registered only in
// builds with the inference engine.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands::processing {

void register_processing_promote_commands(CommandTable& table);

}  // namespace tvl::commands::processing
