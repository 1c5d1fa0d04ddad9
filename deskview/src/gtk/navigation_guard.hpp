// The UI side of the web-process extension that holds each main-frame
// request until the window's navigation handler has answered.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/gobject_ptr.hpp"

namespace deskview::gtk {

class NavigationGuard {
 public:
  // Answers a main-frame request of the page with that id.
  using Decide = std::function<bool(std::uint64_t page_id, bool redirect, const std::string& url)>;

  // Listens on a fresh abstract socket; the error text when it cannot.
  static std::unique_ptr<NavigationGuard> start(Decide decide, std::string& error);
  ~NavigationGuard();

  // What the extension needs to reach this guard: "(ss)" name and token.
  [[nodiscard]] GVariant* extension_data() const;

  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

 private:
  NavigationGuard() = default;
  struct Connection;
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  static void on_line(GObject* source, GAsyncResult* result, gpointer connection);
  void read_next(Connection* c);

  Decide decide_;
  std::string name_;
  std::string token_;
  GObjectPtr<GSocketService> service_;
};

// The folder that holds the extension, or empty when none is installed.
std::string web_extension_directory();

}  // namespace deskview::gtk
