// The delivery command family: destinations with their passwords and
// connection test, watermark presets, and the reservation of filename
// sequence numbers. Every statement runs on the database's read-write
// connection; the network work of the test runs on the blocking pool with
// no database lock held.
#pragma once

#include "base/dispatch.h"
#include "contract/features/delivery/records.h"

namespace tvl::features::delivery {

void register_delivery_commands(CommandTable& table);

}  // namespace tvl::features::delivery
