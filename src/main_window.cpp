/*
 * Creates the main window hidden on the service's origin, connects it to the navigation policy and
 * the page script, and then adds the tray. The window first appears when a page load finishes, and
 * show_main_window brings it back later from a hidden or minimised state.
 */
#include "main_window.hpp"

#include "commands.hpp"
#include "navigation.hpp"
#include "page_integration.hpp"
#include "settings.hpp"
#include "tray.hpp"

namespace zelmo {

deskview::Result<void> setup_main_window(deskview::AppHandle& app) {
  // Each handler keeps its own handle for as long as the window keeps it.
  deskview::AppHandle navigation_handle = app;
  deskview::AppHandle new_window_handle = app;

  auto origin = deskview::Url::parse(settings::service_origin);
  if (!origin) return deskview::Error("the service origin does not parse: " + origin.error().text());

  deskview::WindowBuilder builder(app, std::string(main_window_label), std::move(origin.value()));
  builder.title("Zelmo AI")
      .inner_size(1280, 800)
      .min_inner_size(480, 600)
      .resizable(true)
      .center()
      .visible(false)
      .initialization_script(std::string(page_integration_script), /*main_frame_only=*/true)
      .on_navigation([h = std::move(navigation_handle)](const deskview::Url& url) { return on_navigation_request(h, url); })
      .on_new_window([h = std::move(new_window_handle)](const deskview::Url& url, const deskview::WindowFeatures& f) {
        return on_new_window_request(h, url, f);
      })
      .on_page_load(on_page_load);
  // Returning here keeps a tray from being created without its window.
  if (auto window = builder.build(); !window) return window.error();
  return build_tray(app);
}

void on_page_load(deskview::Window& window, const deskview::PageLoadPayload& report) {
  // A load that has merely started leaves the window as it is; showing and zooming wait for the
  // finished report.
  if (report.event != deskview::PageLoadPayload::Event::finished) return;
  (void)window.show();
  (void)apply_zoom(window.app_handle());
}

// Undoes both ways the window can be out of sight, minimised and hidden, before asking for focus.
void show_main_window(const deskview::AppHandle& app) {
  auto window = app.get_webview_window(main_window_label);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace zelmo
