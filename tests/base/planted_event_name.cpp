// Built only by the EventName tests: an emitter naming TVL_PLANTED_EVENT.
// A declared name compiles; any other must not.
#include "base/app_handle.h"

namespace {
[[maybe_unused]] void send(tvl::AppHandle& app) { app.emit(TVL_PLANTED_EVENT, nullptr); }
}  // namespace
