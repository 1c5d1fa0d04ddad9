// Zelmo AI: the service's web application in one desktop window, with a tray
// entry, one instance per user and a strict navigation policy.
#include "context/context.hpp"
#include "lifecycle.hpp"

int main() {
  deskview::Builder builder = zelmo::make_builder();
  deskview::Context context = zelmo::context::create_context(zelmo::context::embedded_assets());
  return zelmo::start(std::move(builder), std::move(context));
}
