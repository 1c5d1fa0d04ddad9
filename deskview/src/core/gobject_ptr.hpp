// Owners for GLib's C objects, so that no reference or string leaks on an
// early return.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace deskview {

// The general operator is declared without a body, so a type that has no specialization below
// fails at link time instead of being freed the wrong way. unique_ptr skips the deleter for null,
// so the specializations don't test for it.
template <class T>
struct GDeleter {
  void operator()(T* p) const;
};

template <>
inline void GDeleter<GUri>::operator()(GUri* p) const { g_uri_unref(p); }
template <>
inline void GDeleter<GError>::operator()(GError* p) const { g_error_free(p); }
// For strings that GLib allocated, which need g_free.
template <>
inline void GDeleter<char>::operator()(char* p) const { g_free(p); }
template <>
inline void GDeleter<GBytes>::operator()(GBytes* p) const { g_bytes_unref(p); }
template <>
inline void GDeleter<GVariant>::operator()(GVariant* p) const { g_variant_unref(p); }
template <>
inline void GDeleter<GDBusNodeInfo>::operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }

template <class T>
using UniquePtr = std::unique_ptr<T, GDeleter<T>>;
using UniqueError = UniquePtr<GError>;
using UniqueChars = UniquePtr<char>;

// Any GObject.
struct GObjectDeleter {
  void operator()(gpointer p) const { if (p) g_object_unref(p); }
};
// Adopts the reference it is given and adds none; a borrowed object needs g_object_ref first.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

}  // namespace deskview
