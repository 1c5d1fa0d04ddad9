// Zelmo AI: the service's web application in one desktop window, with a tray
// entry, one instance per user and a strict navigation policy.
#include <cstdio>
#include <cstdlib>

#include "context/context.hpp"
#include "lifecycle.hpp"

int main() {
  deskview::Builder builder = zelmo::make_builder();
  auto assets = zelmo::context::embedded_assets();
  deskview::Context context = zelmo::context::create_context(std::move(assets));
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "failed to build Zelmo AI application: %s\n", app.error().text().c_str());
    return 101;
  }
  return app->run(zelmo::on_run_event);
}
