#pragma once

#include <glib.h>

#include <memory>

namespace kavrel::desktop_proxy {

// A GVariant owned here, given back when it goes.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace kavrel::desktop_proxy
