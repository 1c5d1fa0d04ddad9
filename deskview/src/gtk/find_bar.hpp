// The small find-in-page bar laid over the top of a window's webview,
// driven by the engine's find controller.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace deskview::gtk {

class FindBar {
 public:
  explicit FindBar(WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar itself, hidden until opened; its container owns it.
  [[nodiscard]] GtkWidget* widget() const { return bar_; }

  // Shows the bar with its text selected, so typing replaces it.
  void open();
  void close();
  // Without a text yet, stepping opens the bar instead.
  void next();
  void previous();
  [[nodiscard]] bool is_open() const;

 private:
  void search();
  void show_count(guint matches);
  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_changed(GtkEditable*, gpointer self);
  static void on_counted(WebKitFindController*, guint matches, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);

  WebKitWebView* view_;
  WebKitFindController* finder_;  // the view's, held
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* count_;
};

}  // namespace deskview::gtk
