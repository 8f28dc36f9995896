// The tag ledger commands photo_iptc_tags_*: list, add (roster row, common
// code, subject), reject, remove, order, qualifier and purge. Each body holds
// the read-write connection's lock from its first statement to its read-back.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {

void register_photo_iptc_tags_commands(CommandTable& table);

}  // namespace tvl::commands
