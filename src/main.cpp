// kavrel: the GUI program.
#include <malloc.h>

#include <cstdlib>

#include "app.hpp"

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
    return kavrel::shell::main_entry(argc, argv);
}
