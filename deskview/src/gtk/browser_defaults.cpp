#include "gtk/browser_defaults.hpp"

#include <array>
#include <utility>

namespace deskview::gtk {
namespace {

struct Binding {
  guint keyval;  // lower case
  guint mods;
  BrowserKey key;
};

constexpr guint ctrl = GDK_CONTROL_MASK;
constexpr guint shift = GDK_SHIFT_MASK;
constexpr guint alt = GDK_MOD1_MASK;

constexpr std::array bindings{
    Binding{GDK_KEY_f, ctrl, BrowserKey::find},
    Binding{GDK_KEY_F3, 0, BrowserKey::find_next},
    Binding{GDK_KEY_g, ctrl, BrowserKey::find_next},
    Binding{GDK_KEY_F3, shift, BrowserKey::find_previous},
    Binding{GDK_KEY_g, ctrl | shift, BrowserKey::find_previous},
    Binding{GDK_KEY_Escape, 0, BrowserKey::close_find},
    Binding{GDK_KEY_p, ctrl, BrowserKey::print},
    Binding{GDK_KEY_r, ctrl, BrowserKey::reload},
    Binding{GDK_KEY_F5, 0, BrowserKey::reload},
    Binding{GDK_KEY_r, ctrl | shift, BrowserKey::reload_bypass_cache},
    Binding{GDK_KEY_F5, shift, BrowserKey::reload_bypass_cache},
    Binding{GDK_KEY_Left, alt, BrowserKey::back},
    Binding{GDK_KEY_KP_Left, alt, BrowserKey::back},
    Binding{GDK_KEY_Right, alt, BrowserKey::forward},
    Binding{GDK_KEY_KP_Right, alt, BrowserKey::forward},
    Binding{GDK_KEY_F12, 0, BrowserKey::inspector},
    Binding{GDK_KEY_i, ctrl | shift, BrowserKey::inspector},
};

std::string dropped_text(GtkSelectionData* data) {
  std::string what;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (!what.empty()) what += '\n';
      what += *u;
    }
    g_strfreev(uris);
  } else if (guchar* text = gtk_selection_data_get_text(data)) {
    what = reinterpret_cast<const char*>(text);
    g_free(text);
  }
  return what;
}

// The addresses of dropped files before any text, which every drag of
// files also offers.
GdkAtom wanted_target(GdkDragContext* context) {
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  GdkAtom text = GDK_NONE;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    GdkAtom offered = GDK_POINTER_TO_ATOM(l->data);
    if (offered == uris) return offered;
    if (text == GDK_NONE && gtk_targets_include_text(&offered, 1)) text = offered;
  }
  return text;
}

}  // namespace

BrowserKey browser_key(guint keyval, GdkModifierType mods) {
  guint lower = gdk_keyval_to_lower(keyval);
  for (const auto& b : bindings) {
    if (b.keyval == lower && b.mods == static_cast<guint>(mods)) return b.key;
  }
  return BrowserKey::none;
}

BrowserDefaults::BrowserDefaults(GtkWindow* window, WebKitWebView* view, FindBar& find, Dropped dropped)
    : window_(GTK_WINDOW(g_object_ref(window))), view_(WEBKIT_WEB_VIEW(g_object_ref(view))), find_(find),
      dropped_(std::move(dropped)), zoom_(webkit_web_view_get_zoom_level(view)) {
  // After the window's own handling: a key reaches this only when the focused
  // widget left it, and the view leaves a key only once the page has not
  // cancelled it, so a key the page took is never acted on again here.
  g_signal_connect_after(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_first), this);
  // Whatever moves the engine's zoom (its keys, a pinch, Ctrl with the wheel
  // where the engine zooms on it) is undone; the page still gets its wheel
  // events, Ctrl or not.
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
  // Ahead of the view's own drop handling, which would hand the drop to the
  // page or load a dropped file in its place.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect_swapped(webkit_web_view_get_inspector(view_), "closed",
                           G_CALLBACK(+[](BrowserDefaults* self) { self->inspector_open_ = false; }), this);
}

BrowserDefaults::~BrowserDefaults() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view_), this);
  g_object_unref(view_);
  g_object_unref(window_);
}

void BrowserDefaults::set_zoom(double level) {
  zoom_ = level;
  webkit_web_view_set_zoom_level(view_, level);
}

bool BrowserDefaults::act(BrowserKey key) {
  switch (key) {
    case BrowserKey::none:
      return false;
    case BrowserKey::find:
      find_.open();
      return true;
    case BrowserKey::find_next:
      find_.next();
      return true;
    case BrowserKey::find_previous:
      find_.previous();
      return true;
    case BrowserKey::close_find:
      if (!find_.is_open()) return false;
      find_.close();
      return true;
    case BrowserKey::print: {
      WebKitPrintOperation* print = webkit_print_operation_new(view_);
      webkit_print_operation_run_dialog(print, window_);
      g_object_unref(print);
      return true;
    }
    case BrowserKey::reload:
      webkit_web_view_reload(view_);
      return true;
    case BrowserKey::reload_bypass_cache:
      webkit_web_view_reload_bypass_cache(view_);
      return true;
    case BrowserKey::back:
      if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
      return true;
    case BrowserKey::forward:
      if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
      return true;
    case BrowserKey::inspector: {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      if (inspector_open_) {
        webkit_web_inspector_close(inspector);
        inspector_open_ = false;
      } else {
        webkit_web_inspector_show(inspector);
        inspector_open_ = true;
      }
      return true;
    }
  }
  return false;
}

gboolean BrowserDefaults::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<BrowserDefaults*>(data);
  auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  return self->act(browser_key(event->keyval, mods)) ? TRUE : FALSE;
}

gboolean BrowserDefaults::on_key_first(GtkWidget*, GdkEventKey* event, gpointer data) {
  // The web process takes every arrow key as a scroll, with Alt too, and so
  // never leaves Alt with an arrow unhandled: history is walked before the
  // page is asked.
  auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  BrowserKey key = browser_key(event->keyval, mods);
  if (key != BrowserKey::back && key != BrowserKey::forward) return FALSE;
  return static_cast<BrowserDefaults*>(data)->act(key) ? TRUE : FALSE;
}

void BrowserDefaults::on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BrowserDefaults*>(data);
  if (webkit_web_view_get_zoom_level(self->view_) != self->zoom_) webkit_web_view_set_zoom_level(self->view_, self->zoom_);
}

gboolean BrowserDefaults::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void BrowserDefaults::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean BrowserDefaults::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom target = wanted_target(context);
  if (target == GDK_NONE) {
    gtk_drag_finish(context, FALSE, FALSE, time);
  } else {
    gtk_drag_get_data(widget, context, target, time);
  }
  return TRUE;
}

void BrowserDefaults::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                   guint time, gpointer self_data) {
  auto* self = static_cast<BrowserDefaults*>(self_data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::string what = data ? dropped_text(data) : std::string();
  gtk_drag_finish(context, !what.empty(), FALSE, time);
  if (!what.empty() && self->dropped_) self->dropped_(std::move(what));
}

}  // namespace deskview::gtk
