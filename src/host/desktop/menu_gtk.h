// The native menu bar of the desktop window, built from the installed menu
// model; clicks go to the menu's click handler and enabled-state changes are
// mirrored on the widgets. Main thread only.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tvl::host::desktop_gtk {

// The menu bar for `window`, or null when no menu is installed (the window
// then runs without one). `view` receives the predefined editing items.
GtkWidget* install_menu_bar(GtkWindow* window, WebKitWebView* view);

}  // namespace tvl::host::desktop_gtk
