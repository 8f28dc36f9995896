// Owners of the GLib and GDBus values the program keeps for one call: freed
// by the destructor, one owner at a time. A connection is closed before it
// is released, for connections opened for a single exchange.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tvl::platform {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct ConnectionClose {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GTextPtr = std::unique_ptr<gchar, GFree>;
using GConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;
using GVariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline std::string gerror_text(const GError* e) { return e != nullptr ? e->message : "unknown error"; }

}  // namespace tvl::platform
