/*
 * Declares the tray icon, its menu and the builder that creates them. The builder keeps its
 * choices in one Options record, its setters return the builder so that calls can be chained, and
 * build() answers with a TrayIcon or an Error. A TrayIcon holds just a shared pointer, so copies
 * of it stand for the same icon.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/events.hpp"
#include "deskview/image.hpp"
#include "deskview/result.hpp"

namespace deskview {

class AppHandle;
namespace detail { struct TrayState; struct AppState; }

struct MenuItem {
  enum class Kind { item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  // No value means that no accelerator was given, which is not the same as an empty text.
  std::optional<std::string> accelerator;

  static Result<MenuItem> with_id(const AppHandle& app, std::string id, std::string text, bool enabled,
                                  std::optional<std::string> accelerator);
  static Result<MenuItem> separator(const AppHandle& app);
};

struct Menu {
  std::vector<MenuItem> items;
  static Result<Menu> with_items(const AppHandle& app, std::vector<MenuItem> items);
};

class TrayIcon;
using TrayIconHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;
using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;

class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<detail::TrayState> state);
  [[nodiscard]] const std::string& id() const;
  void on_tray_icon_event(TrayIconHandler handler);
  [[nodiscard]] AppHandle app_handle() const;

 private:
  // Copying the handle copies this pointer and not the state, so a handler set through one copy
  // concerns them all.
  std::shared_ptr<detail::TrayState> state_;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id);
  TrayIconBuilder& icon(Image image);
  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& title(std::string text);
  TrayIconBuilder& menu(Menu menu);
  TrayIconBuilder& show_menu_on_left_click(bool on);
  Result<TrayIcon> build(const AppHandle& app);

  struct Options {
    std::string id;
    std::optional<Image> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<Menu> menu;
    // The builder has a setter for the left button only.
    bool menu_on_left_click = true;
    bool menu_on_right_click = true;
  };

 private:
  Options options_;
};

}  // namespace deskview
