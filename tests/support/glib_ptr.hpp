#pragma once

#include <glib-object.h>

#include <memory>

namespace testsupport {

// Owns one reference (or allocation) of a GLib-style object and releases it with Free.
template <auto Free>
struct GlibFree {
    template <typename T>
    void operator()(T* p) const noexcept { Free(p); }
};

template <typename T, auto Free>
using GlibPtr = std::unique_ptr<T, GlibFree<Free>>;

template <typename T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

using GErrorPtr = GlibPtr<GError, g_error_free>;
using GCharPtr = GlibPtr<char, g_free>;

}  // namespace testsupport
