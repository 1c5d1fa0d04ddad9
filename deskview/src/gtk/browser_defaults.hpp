// What a browser gives its page view and WebKitGTK leaves to the embedder:
// the browser keys, an engine zoom that only the program moves, and drops
// that are reported instead of reaching the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gtk/find_bar.hpp"

namespace deskview::gtk {

enum class BrowserKey { none, find, find_next, find_previous, close_find, print, reload, reload_bypass_cache, back, forward, inspector };

// `mods` holds only the accelerator modifiers of the event.
BrowserKey browser_key(guint keyval, GdkModifierType mods);

class BrowserDefaults {
 public:
  using Dropped = std::function<void(std::string what)>;
  BrowserDefaults(GtkWindow* window, WebKitWebView* view, FindBar& find, Dropped dropped);
  ~BrowserDefaults();
  BrowserDefaults(const BrowserDefaults&) = delete;
  BrowserDefaults& operator=(const BrowserDefaults&) = delete;

  // The program's own zoom; any other change of the engine's level
  // (its keys, Ctrl with the wheel, a pinch) is put back.
  void set_zoom(double level);

 private:
  bool act(BrowserKey key);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_key_first(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_zoom_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self);

  GtkWindow* window_;  // both held, so handlers can be taken off after destruction
  WebKitWebView* view_;
  FindBar& find_;
  Dropped dropped_;
  double zoom_ = 1.0;
  bool inspector_open_ = false;
};

}  // namespace deskview::gtk
