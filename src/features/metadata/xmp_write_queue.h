// The metadata writer queue: one long-lived thread, "xmp-rating-writer",
// runs every job that writes into photo files (the XMP mirror of ratings
// and labels, turns), one at a time in the order sent, so that two jobs
// never write into one file at once. Made on first use, kept until the
// process ends; any thread may send, and sending never blocks.
#pragma once

#include <functional>

#include "base/error.h"

namespace tvl::commands::processing {

inline constexpr const char* kWriterThreadName = "xmp-rating-writer";

// Hands `job` to the writer thread, starting it on first use. Fails with
// "spawn xmp-rating-writer thread: <system error>" when the thread cannot
// be started; the next send tries again.
Status xmp_write_queue_send(std::function<void()> job);

}  // namespace tvl::commands::processing
