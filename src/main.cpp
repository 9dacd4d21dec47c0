// kavrel: the GUI program.
#include <malloc.h>

#include "app.hpp"

int main(int argc, char** argv) {
    // A fixed threshold: glibc would otherwise raise it to the size of the first large block freed (a long
    // list's answer), and every later block up to that size would stay in an arena after it is freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return kavrel::shell::main_entry(argc, argv);
}
