// The application context of Zelmo AI: the record the framework consumes,
// built once at start-up on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "deskview/context.hpp"

namespace zelmo::context {

// The asset table over the compiled-in frontend folder.
std::unique_ptr<deskview::Assets> embedded_assets();

// The icon of every window made without one: the compiled-in image that
// suits `size`, decoded. When none decodes, the framework's warning record
// and nothing.
std::optional<deskview::Image> default_window_icon(std::span<const deskview::IconImage> images, std::uint32_t size);

// Fills the record in its fixed order. Fails only when a compiled-in
// constant does not parse (the version text, a window label pattern).
deskview::Result<deskview::Context> build_app_context(std::unique_ptr<deskview::Assets> assets);

// The context thread's body: builds the record from the table it is given.
deskview::Result<deskview::Context> context_thread_body(std::unique_ptr<deskview::Assets> assets);

// Builds the record on a named thread with an 8 MiB stack and waits for it.
// Does not return when the record cannot be built: it writes the reason to
// standard error and ends the process with exit code 101.
deskview::Context create_context(std::unique_ptr<deskview::Assets> assets);

inline constexpr std::size_t context_thread_stack = 8u * 1024u * 1024u;
inline constexpr const char* context_thread_name = "zelmo-ai-generated-context-build";

// How a thread is started and joined; the platform's threads in the
// program, a stand-in in tests of the failure paths.
struct ThreadApi {
  // Runs `body` on a new thread and waits for it. An Error means the thread
  // could not be started at all.
  std::function<deskview::Result<void>(const char* name, std::size_t stack_size, std::function<void()> body)> run;
};
ThreadApi platform_threads();

// create_context with the given threads and builder.
deskview::Context create_context_with(
    const ThreadApi& threads, std::unique_ptr<deskview::Assets> assets,
    const std::function<deskview::Result<deskview::Context>(std::unique_ptr<deskview::Assets>)>& build);

}  // namespace zelmo::context
