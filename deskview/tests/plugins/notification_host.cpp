// A small program for the integration tests of the desktop notifications:
// from a running GLib main loop it hands notifications to
// gtk::send_notification and writes what happens as JSON lines.
//
//   notification_host APP_NAME TITLE BODY [COUNT]
//
// Lines: {"event":"returned",...} per call, {"event":"timer"} for a timer
// scheduled right after the calls, {"event":"done",...} per report, and
// {"event":"bound"} when the reports did not come within the bound.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "gtk/notifications.hpp"

namespace {

struct Host {
  GMainLoop* loop = nullptr;
  deskview::detail::Notification n;
  int count = 1;
  int expected_reports = 0;
  int reports = 0;
  int ticks = 0;
  bool timer_fired = false;
  gint64 start = 0;
  int exit_code = 0;
};

void emit(nlohmann::json line, const Host& host) {
  line["ms"] = (g_get_monotonic_time() - host.start) / 1000;
  line["ticks"] = host.ticks;
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

void maybe_finish(Host& host) {
  if (host.timer_fired && host.reports == host.expected_reports) g_main_loop_quit(host.loop);
}

gboolean on_timer(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.timer_fired = true;
  emit({{"event", "timer"}}, host);
  maybe_finish(host);
  return G_SOURCE_REMOVE;
}

gboolean on_tick(gpointer data) {
  ++static_cast<Host*>(data)->ticks;
  return G_SOURCE_CONTINUE;
}

gboolean on_bound(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  emit({{"event", "bound"}}, host);
  host.exit_code = 2;
  g_main_loop_quit(host.loop);
  return G_SOURCE_REMOVE;
}

gboolean on_start(gpointer data) {
  auto& host = *static_cast<Host*>(data);
  host.start = g_get_monotonic_time();
  for (int i = 0; i < host.count; ++i) {
    auto returned = deskview::gtk::send_notification(host.n, [&host](deskview::Result<void> outcome) {
      ++host.reports;
      emit({{"event", "done"}, {"ok", outcome.ok()}, {"error", outcome.ok() ? "" : outcome.error().text()},
            {"main_thread", g_main_context_is_owner(g_main_context_default()) != 0}},
           host);
      maybe_finish(host);
    });
    emit({{"event", "returned"}, {"ok", returned.ok()}, {"error", returned.ok() ? "" : returned.error().text()}},
         host);
    if (returned.ok()) ++host.expected_reports;
  }
  g_timeout_add(20, on_timer, &host);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s APP_NAME TITLE BODY [COUNT]\n", argv[0]);
    return 64;
  }
  Host host;
  host.n.id = 1;
  host.n.app_name = argv[1];
  host.n.title = argv[2];
  host.n.body = argv[3];
  if (argc > 4) host.count = std::atoi(argv[4]);
  host.loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(on_start, &host);
  guint tick = g_timeout_add(50, on_tick, &host);
  // Well above the backend's own bound (connection plus answer).
  guint bound = g_timeout_add_seconds(30, on_bound, &host);
  g_main_loop_run(host.loop);
  g_source_remove(tick);
  if (host.exit_code == 0) g_source_remove(bound);
  g_main_loop_unref(host.loop);
  return host.exit_code;
}
