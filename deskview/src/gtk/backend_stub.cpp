/*
 * Supplies a default backend factory whose result is always null.
 */
#include "core/backend.hpp"
namespace deskview::detail {
std::unique_ptr<Backend> make_default_backend() { return nullptr; }
}
