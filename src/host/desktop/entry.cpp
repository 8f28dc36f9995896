#include "host/desktop/desktop_gtk.h"
#include "host/desktop_module.h"

// The module's one export; everything else it needs comes from the program.
extern "C" const tvl::host::DesktopEntry* tvl_desktop_entry() {
  namespace d = tvl::host::desktop_gtk;
  static const tvl::host::DesktopEntry entry{
      tvl::host::kDesktopModuleAbi, d::init,           d::run_window, d::run_dialog,    {d::post, d::run_loop},
      d::set_clipboard_text,        d::present_window, d::show_error, d::show_progress,
  };
  return &entry;
}
