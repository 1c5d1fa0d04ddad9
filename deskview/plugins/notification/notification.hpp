// Desktop notifications: a builder for programs, and a page-side
// replacement of the web's Notification object that hands notifications to
// the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/plugin.hpp"
#include "deskview/result.hpp"

namespace deskview::plugins {

class NotificationBuilder {
 public:
  // Starts from the default notification: a fresh random id, the rest empty.
  explicit NotificationBuilder(AppHandle app);

  // Taken as they are; an empty text is allowed.
  NotificationBuilder& title(std::string text);
  NotificationBuilder& body(std::string text);

  [[nodiscard]] std::int32_t id() const { return id_; }
  [[nodiscard]] const std::string& title() const { return title_; }
  [[nodiscard]] const std::string& body() const { return body_; }

  // Hands the notification to the desktop under the application's
  // identifier. The error is one of the hand-over; a later failure is logged.
  Result<void> show() const;

 private:
  AppHandle app_;
  std::int32_t id_;
  std::string title_;
  std::string body_;
};

class Notification : public Plugin {
 public:
  // The text in the page script that stands for "runs on Windows"; the
  // program replaces it with `true` or `false` before it registers the plugin.
  static constexpr std::string_view platform_placeholder = "__DESKVIEW_IS_WINDOWS__";
  [[nodiscard]] static std::string_view page_script_template();

  // `page_script`: the template with the placeholder replaced.
  explicit Notification(std::string page_script);

  [[nodiscard]] static NotificationBuilder builder(const AppHandle& app);

  [[nodiscard]] std::string_view name() const override { return "notification"; }
  [[nodiscard]] std::vector<std::string> page_scripts() const override { return {page_script_}; }
  bool handle(Invoke& call) override;

 private:
  std::string page_script_;
};

}  // namespace deskview::plugins
