/*
 * Builds the GTK window that shows the page and serves its native side: progress, dialogs, drops,
 * closing and links. init() must succeed before a widget is made; run_window() then creates the
 * window, connects the handlers, loads the page and stays in the main loop. run_dialog() and
 * present_window() post their work to the main thread, while show_error() and show_progress() run
 * directly on the caller's thread. g_main_window, set by run_window(), is the parent of the
 * dialogs and the window that present_window() raises.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include "base/logging.h"
#include "contract/host/records.h"
#include "host/desktop/desktop_gtk.h"
#include "host/desktop/menu_gtk.h"
#include "host/grant.h"
#include "host/host.h"
#include "host/window.h"
#include "platform/paths.h"

namespace tvl::host::desktop_gtk {
namespace {

constexpr std::string_view kWindowTarget = "tarnsvale_local_lib::host::window";

// A logout or a terminal's Ctrl+C ends the program as Quit does, so the
// catalog is closed whole.
gboolean on_quit_signal(gpointer data) { static_cast<Host*>(data)->exit(0); }

// TRUE tells GTK not to destroy the window, so it stays open while the handler decides. Without a
// handler, closing ends the program with code 0.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->on_close_requested) {
    host->on_close_requested();
    return TRUE;  // the handler ends the process when it agrees
  }
  host->exit(0);
}

// Only the bridge's own origin may be shown in the window; other addresses
// open in the default browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* origin = static_cast<std::string*>(data);
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  std::string u = uri ? uri : "";
  // The slash belongs to the comparison, so an origin on port 80 does not match an address on port
  // 8080. A request for a new window is never let through, even for the bridge's own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.rfind(*origin + "/", 0) == 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  // The filter runs first, so open_link() sees only addresses it admits. A missing address became
  // an empty string above and is refused here too.
  if (!link_allowed(u) || !open_link(u).ok()) logging::warn(kWindowTarget, "refused to open a link");
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* title = webkit_web_view_get_title(view);
  logging::info(kWindowTarget, "page loaded: {}", title ? title : "");
}

// Files dropped onto the window: their real paths join the page's file scope
// and reach the page as "drag-drop" {paths, position}.
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                           gpointer user) {
  auto* host = static_cast<Host*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  DragDropEvent drop{.paths = {}, .position = {.x = x, .y = y}};
  for (gchar** u = uris; *u != nullptr; ++u) {
    // Null for anything but a local file URI, such as a dragged web link; that entry is skipped
    // and the rest of the drop still counts.
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file == nullptr) continue;
    std::string path(file);
    g_free(file);
    if (!g_utf8_validate(path.c_str(), -1, nullptr)) continue;  // never converted lossily
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      host->ops().file_scope().allow_tree(path);
    } else {
      host->ops().file_scope().allow_file(path);
    }
    drop.paths.push_back(path);
  }
  g_strfreev(uris);
  if (!drop.paths.empty()) host->emit(contract::events::kDragDrop, to_json(drop));
}

// The context must hold kIconSize * kIconSize * 4 bytes: RGBA, 8 bits a channel, no row padding.
// The pixbuf keeps its own reference to the bytes, so ours can be dropped; the caller owns the
// pixbuf.
GdkPixbuf* icon_pixbuf(const AppContext& ctx) {
  GBytes* bytes = g_bytes_new(ctx.default_icon.data(), ctx.default_icon.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

bool init(int* argc, char*** argv) {
  // The desktop entry's id: the shell matches the window to its launcher
  // and icon by this name (the Wayland app id and the X11 class).
  g_set_prgname("com.tarnsvale.local");
  // Unlike gtk_init, this reports a display that cannot be opened instead of ending the process.
  // It follows the name because GTK derives the window class from it while initialising.
  return gtk_init_check(argc, argv) == TRUE;
}

namespace {

// Null until run_window() sets it; used on the main thread only, hence no lock.
GtkWindow* g_main_window = nullptr;

// Answers an empty list for a message, the chosen paths after an accept, and nullopt when the
// chooser is cancelled. Both run calls spin a nested main loop, so other events are still served
// while the dialog is open.
std::optional<std::vector<std::string>> dialog_on_main(const DialogRequest& req) {
  if (req.kind == DialogKind::Message) {
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    GtkWidget* d = gtk_message_dialog_new(g_main_window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                          req.message.c_str());
    if (!req.title.empty()) gtk_window_set_title(GTK_WINDOW(d), req.title.c_str());
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return std::vector<std::string>{};
  }
  GtkFileChooserAction action = req.kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory              ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(req.title.empty() ? nullptr : req.title.c_str(),
                                                              g_main_window, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, req.multiple && req.kind == DialogKind::Open);
  if (req.kind == DialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // Without a folder to start in, the chooser opens on its Recent list, where
  // a typed location is not taken and Open stays greyed: start in the home
  // folder instead.
  bool started = false;
  // An existing folder is opened as it is. For a save, /home/ann/new.txt starts in /home/ann with
  // new.txt filled in; a bare new.txt has no parent, so the home folder is used with that name.
  // For an open, a path that is no folder is ignored.
  if (!req.default_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(req.default_path, ec)) {
      started = true;
      gtk_file_chooser_set_current_folder(fc, req.default_path.c_str());
    } else if (req.kind == DialogKind::Save) {
      std::filesystem::path p(req.default_path);
      if (p.has_parent_path()) started = gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str()) != FALSE;
      gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  if (!started) gtk_file_chooser_set_current_folder(fc, g_get_home_dir());
  for (const auto& f : req.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    // The chooser takes over the filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(fc, filter);
  }
  std::optional<std::vector<std::string>> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    out.emplace();
    GSList* files = gtk_file_chooser_get_filenames(fc);
    for (GSList* it = files; it != nullptr; it = it->next) {
      out->emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(chooser);
  return out;
}

}  // namespace

// Blocks the calling thread until the main loop has run the dialog, so it must not be called on
// the main thread. A promise cannot be copied; the shared pointer makes the closure copyable.
std::optional<std::vector<std::string>> run_dialog(const DialogRequest& req) {
  auto done = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto future = done->get_future();
  post([done, req] { done->set_value(dialog_on_main(req)); });
  return future.get();
}

void present_window(const char* activation) {
  // The token is copied because the closure may run after the caller's string is gone. A request
  // that arrives before the window exists is dropped.
  post([token = std::string(activation ? activation : "")] {
    if (g_main_window == nullptr) return;
    // GTK raises the window with the token's time (X11) or the token itself
    // (Wayland) and tells the desktop that start is complete.
    if (!token.empty()) gtk_window_set_startup_id(g_main_window, token.c_str());
    gtk_window_present(g_main_window);
  });
}

void show_error(const char* title, const char* message) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", message);
  gtk_window_set_title(GTK_WINDOW(d), title);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

// The two statics keep one window across calls: the first call with a fraction of 0 or more builds
// it, and later ones change only the text and the bar, so a new title has no effect until the
// window has been closed. A negative fraction with no window open only handles pending events.
void show_progress(const char* title, const char* text, double fraction) {
  static GtkWidget* window = nullptr;
  static GtkWidget* bar = nullptr;
  if (fraction < 0) {
    if (window != nullptr) gtk_widget_destroy(window);
    window = bar = nullptr;
  } else {
    if (window == nullptr) {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window), title);
      gtk_window_set_default_size(GTK_WINDOW(window), 480, -1);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
      gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
      gtk_container_set_border_width(GTK_CONTAINER(window), 18);
      bar = gtk_progress_bar_new();
      gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(bar), TRUE);
      gtk_container_add(GTK_CONTAINER(window), bar);
      gtk_widget_show_all(window);
    }
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(bar), text);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), std::clamp(fraction, 0.0, 1.0));
  }
  // The step runs on the main thread: the window is drawn here, between its slices.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Needs at least one entry in ctx.windows; only the first is used.
int run_window(const AppContext& ctx, const std::string& url, Host& host) {
  const WindowConfig& cfg = ctx.windows.front();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_main_window = GTK_WINDOW(window);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = icon_pixbuf(ctx);
  gtk_window_set_default_icon(icon);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);

  // Local storage of the page survives restarts in the local data folder.
  std::string data_dir = "/tmp/tarnsvale-webview";
  if (auto local = paths::local_data_dir()) data_dir = (*local / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // Static because the policy handler keeps a pointer to it. The search starts after the seven
  // characters of the scheme, so the cut falls at the first slash of the path; without such a
  // slash the whole address is the origin.
  static std::string origin;
  origin = url.substr(0, url.find('/', std::string("http://").size()));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &origin);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &host);
  // GLib runs these callbacks from the main loop and not in signal context, so they may make
  // ordinary calls such as ending the host.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, &host);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (GtkWidget* bar = install_menu_bar(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view))) {
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  // Loaded only after the handlers are connected, so the first navigation passes through
  // on_decide_policy() as well.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  logging::info(kWindowTarget, "main window open");
  return run_loop();
}

}  // namespace tvl::host::desktop_gtk
