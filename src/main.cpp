// kavrel: the GUI program.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app.hpp"

namespace {

// Whether GL can only be drawn in software: no GPU render node (a virtual machine, a headless session), or
// the user asked Mesa for software.
bool software_gl() {
    if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        forced != nullptr && std::string_view(forced) == "1")
        return true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A fixed threshold: glibc would otherwise raise it to the size of the first large block freed (a long
    // list's answer), and every later block up to that size would stay in an arena after it is freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // The web process's script engine (it takes this from the environment it inherits) collects the whole
    // heap each time: collecting only new objects, it left everything that lived past a few collections (a
    // list read again, a check's results) for a full collection that came only once the heap was three times
    // what lived, and a session at a million proxies held over a gigabyte. Set first, before any thread reads
    // the environment; a value the user set stays.
    setenv("JSC_useGenerationalGC", "false", 0);
    if (software_gl()) {
        // Composited without a GPU, Mesa's software GL put every frame together again on the CPU: at a
        // person's pace the web process used about three times the CPU of the page painted without
        // compositing, most of it in llvmpipe, and a typed key took twice as long to show. The page is
        // painted without compositing there; a value the user set stays.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        // Composited all the same (the user's choice), every tile through software GL was a texture in the
        // web process's memory beside that path's caches, and a session at a million proxies passed a
        // gigabyte: the layers are painted by the CPU.
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    }
    return kavrel::shell::main_entry(argc, argv);
}
