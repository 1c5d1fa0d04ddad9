// Builds an application on the in-memory backend and delivers calls the way
// the bridge script sends them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "deskview/app.hpp"
#include "fake/fake_backend.hpp"

namespace deskview::test {

inline constexpr const char* identifier = "ai.zelmo.test";
inline constexpr const char* remote_origin = "https://chat.zelmo-apps.example";
inline constexpr const char* local = "deskview://localhost";

// The defaults stand for a call that nobody has answered yet. ok and value are read from the
// reply's JSON, status is what the transport passed beside it. A refusal and a missing answer both
// leave ok false, so finished is what tells them apart.
struct Answer {
  int status = 0;
  bool ok = false;
  nlohmann::json value;
  bool finished = false;
};

// Grants for local pages in every window, with an optional command scope.
inline CommandGrant local_grant(std::optional<std::uint64_t> scope = {}) {
  // The optional scope is the number under which ResolvedAccess::command_scopes holds the
  // command's own scope; left empty, the grant names none.
  CommandGrant g;
  g.origin = PageOrigin::Kind::local;
  g.windows.push_back(Pattern::compile("*").value());
  g.scope = scope;
  return g;
}

inline CommandGrant remote_grant(std::optional<std::uint64_t> scope = {}) {
  // Starting from the local grant keeps the same window pattern and scope number; only the origin
  // kind and the address pattern differ.
  CommandGrant g = local_grant(scope);
  g.origin = PageOrigin::Kind::remote;
  g.remote_url = Pattern::compile(remote_origin).value();
  return g;
}

class TestApp {
 public:
  TestApp(std::vector<std::unique_ptr<Plugin>> plugins, ResolvedAccess access) {
    Context context;
    context.config.identifier = identifier;
    context.config.product_name = "Zelmo Test";
    context.access = std::make_unique<AccessTable>(CatalogTable{}, std::move(access));
    Builder builder;
    for (auto& p : plugins) builder.plugin(std::move(p));
    auto built = builder.build(std::move(context));
    // A failed build throws, so a constructed TestApp always holds an App and handle() can
    // dereference app_ unchecked.
    if (!built) throw std::runtime_error(built.error().text());
    app_.emplace(std::move(built.value()));
  }

  AppHandle handle() const { return app_->handle(); }
  fake::FakeBackend& backend() const { return fake::current(); }

  Answer call(const std::string& cmd, nlohmann::json args, const std::string& origin = local) const {
    // Shared with the transport: a handler that answers late must not write
    // into a finished frame.
    auto answer = std::make_shared<Answer>();
    detail::BridgeRequest request;
    request.origin = origin;
    request.webview_label = "main";
    // The key is read from the running application's state, so the request carries the one this
    // instance expects.
    request.body = nlohmann::json{{"key", handle().state().bridge_key}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
    request.finish = [answer](int status, std::string body) {
      answer->finished = true;
      answer->status = status;
      auto reply = nlohmann::json::parse(body);
      answer->ok = reply.at("ok").get<bool>();
      answer->value = reply.at("value");
    };
    // The copy below is taken as soon as this returns. A handler that answers later fills the
    // shared Answer, but the caller's copy keeps finished false.
    backend().bridge_server(std::move(request));
    return *answer;
  }

 private:
  std::optional<App> app_;
};

template <class P, class... Args>
std::vector<std::unique_ptr<Plugin>> plugins_of(Args&&... args) {
  // Built with push_back because an initializer list copies its elements and a unique_ptr cannot
  // be copied.
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<P>(std::forward<Args>(args)...));
  return v;
}

// Every key granted to local pages.
inline ResolvedAccess allow_local(const std::vector<std::string>& keys) {
  ResolvedAccess access;
  for (const auto& k : keys) access.allowed[k].push_back(local_grant());
  return access;
}

}  // namespace deskview::test
