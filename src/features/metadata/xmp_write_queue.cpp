#include "features/metadata/xmp_write_queue.h"

#include <string>

#include "base/serial_worker.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";

// Never destroyed, and its writer never joined: the jobs hold the program's
// database and folders, which a normal exit tears down first, so the writer
// runs until the process ends.
SerialWorker& writer() {
  static auto* worker = new SerialWorker(kWriterThreadName, std::string(kTarget));
  return *worker;
}

}  // namespace

Status xmp_write_queue_send(std::function<void()> job) { return writer().post(std::move(job)); }

}  // namespace tvl::commands::processing
