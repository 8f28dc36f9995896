/*
 * Keeps one atomic function pointer and passes text through it; the latest pointer stored wins,
 * and null brings back the "no display" error.
 */
#include "platform/system_clipboard.h"

#include <atomic>

namespace tvl::platform {
namespace {
std::atomic<ClipboardSetter> g_setter{nullptr};
}

void set_system_clipboard_setter(ClipboardSetter setter) { g_setter.store(setter, std::memory_order_release); }

Status set_system_clipboard_text(const std::string& text) {
  auto* setter = g_setter.load(std::memory_order_acquire);
  if (setter == nullptr) return Error("no display");
  return setter(text);
}

}  // namespace tvl::platform
