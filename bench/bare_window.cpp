// The floor for this engine: a bare GTK window with one webview, the same
// settings and data-folder rules as the client, hidden until its first page
// has loaded. Used only by the benchmarks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show_all(GTK_WIDGET(window));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: %s URL IDENTIFIER\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  const std::string id = argv[2];
  gchar* data = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare engine window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  // The client's one change to the engine's defaults.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  g_object_unref(context);
  g_object_unref(manager);
  return 0;
}
