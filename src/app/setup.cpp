#include "app/setup.h"

#include <memory>

#include "app/logging.h"
#include "app/shared_flags.h"

namespace tvl {
namespace {
constexpr std::string_view kTarget = "tarnsvale_local_lib";
}

void app_setup(AppHandle& /*app*/, StateRegistry& state) {
  state.manage(std::make_shared<VorlinkActive>());
  state.manage(std::make_shared<PendingOpen>());
  logging::info(kTarget, "setup complete");
}

}  // namespace tvl
