/*
 * Runs a small find-in-page bar on top of WebKitGTK's find controller. Edits to the entry start a
 * search and a separate count, while the buttons, Enter and the entry's match bindings step
 * through the hits. Results come back later as controller signals, which write the label beside
 * the entry. The bar's visibility is the open state, so no separate flag has to be kept in step.
 * Closing keeps the entry's text, and reopening searches for it again.
 */
#include "gtk/find_bar.hpp"

#include <string>

namespace deskview::gtk {
namespace {

// Enough to count what a reader would step through; the engine stops
// counting beyond it.
constexpr guint max_matches = 1000;
// Shared by the search and the count, so that the number shown follows the same matching rules as
// the highlighted hits.
constexpr guint32 options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* icon_button(const char* icon, const char* tip) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tip);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  // A click leaves the keyboard focus in the entry, so typing and Enter go on working there.
  gtk_widget_set_can_focus(b, FALSE);
  return b;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : view_(view), finder_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))) {
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "background");
  gtk_style_context_add_class(gtk_widget_get_style_context(bar_), "frame");
  // End and start alignment keep the bar at its own size in the upper trailing corner of its
  // allocation instead of stretching it.
  gtk_widget_set_halign(bar_, GTK_ALIGN_END);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar_, 8);
  gtk_widget_set_margin_end(bar_, 16);
  gtk_container_set_border_width(GTK_CONTAINER(bar_), 6);

  entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  count_ = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(count_), 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(count_), "dim-label");
  GtkWidget* up = icon_button("go-up-symbolic", "Previous match");
  GtkWidget* down = icon_button("go-down-symbolic", "Next match");
  GtkWidget* shut = icon_button("window-close-symbolic", "Close");
  gtk_box_pack_start(GTK_BOX(bar_), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), count_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), up, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), down, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), shut, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  // Set only after the children are shown, since it makes show_all skip this widget. From here on
  // a show_all on the window cannot reveal the closed bar.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);

  g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
  g_signal_connect(entry_, "changed", G_CALLBACK(on_changed), this);
  // The entry's own bindings for Ctrl+G and Ctrl+Shift+G.
  g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
  g_signal_connect_swapped(entry_, "previous-match", G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
  g_signal_connect_swapped(up, "clicked", G_CALLBACK(+[](FindBar* self) { self->previous(); }), this);
  g_signal_connect_swapped(down, "clicked", G_CALLBACK(+[](FindBar* self) { self->next(); }), this);
  g_signal_connect_swapped(shut, "clicked", G_CALLBACK(+[](FindBar* self) { self->close(); }), this);
  g_signal_connect(finder_, "counted-matches", G_CALLBACK(on_counted), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(on_failed), this);
}

FindBar::~FindBar() {
  // Held: the view may be gone before this object.
  g_signal_handlers_disconnect_by_data(finder_, this);
  g_object_unref(finder_);
}

bool FindBar::is_open() const { return gtk_widget_get_visible(bar_) != FALSE; }

void FindBar::open() {
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(entry_);  // selects the whole text
  // Text left from an earlier use is searched again, because close() ended that search.
  if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

void FindBar::close() {
  if (!is_open()) return;
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(bar_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// With the bar closed or the entry empty there is no search to step through, so this opens the bar
// instead. If text was left over, open() searches for it and the step itself is not taken.
void FindBar::next() {
  if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return open();
  webkit_find_controller_search_next(finder_);
}

void FindBar::previous() {
  if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_)) == 0) return open();
  webkit_find_controller_search_previous(finder_);
}

void FindBar::search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // An empty search gets no count, so the label is cleared here.
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder_);
    gtk_label_set_text(GTK_LABEL(count_), "");
    return;
  }
  webkit_find_controller_search(finder_, text, options, max_matches);
  webkit_find_controller_count_matches(finder_, text, options, max_matches);
}

void FindBar::show_count(guint matches) {
  if (matches == 0) {
    gtk_label_set_text(GTK_LABEL(count_), "no matches");
    return;
  }
  std::string text = matches == 1 ? "1 match" : std::to_string(matches) + " matches";
  // Replaces the plain number once the limit is passed: 1000 gives "1000 matches", 1001 gives
  // "more than 1000".
  if (matches > max_matches) text = "more than " + std::to_string(max_matches);
  gtk_label_set_text(GTK_LABEL(count_), text.c_str());
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // Drops lock keys such as Caps Lock, which would otherwise make the exact comparisons below
  // fail.
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Escape:
      self->close();
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (mods == GDK_SHIFT_MASK) self->previous();
      else if (mods == 0) self->next();
      else return FALSE;
      return TRUE;
    default:
      return FALSE;  // F3 comes through the window's browser keys
  }
}

void FindBar::on_changed(GtkEditable*, gpointer data) { static_cast<FindBar*>(data)->search(); }

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer data) {
  static_cast<FindBar*>(data)->show_count(matches);
}

// Reports a search without hits through the label alone; the bar stays open for the text to be
// corrected.
void FindBar::on_failed(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  gtk_label_set_text(GTK_LABEL(self->count_), "no matches");
}

}  // namespace deskview::gtk
