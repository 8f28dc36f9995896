#include <gtk/gtk.h>

#include "host/desktop/desktop_gtk.h"

namespace tvl::host::desktop_gtk {

Status set_clipboard_text(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error("no display");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return Error("no clipboard on the display");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, when one runs, so it outlives us.
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace tvl::host::desktop_gtk
