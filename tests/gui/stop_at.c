// Preloaded into kavrel by the tests: the process stops itself (SIGSTOP, every thread) right after the first
// rename onto the path in KAVREL_TEST_STOP_AT, or the first open of it (the n-th with KAVREL_TEST_STOP_NTH=n),
// so that a test can kill it, or fill its disk, at that instant. The variables go at load, so that the programs
// kavrel starts run without them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char stop_at[PATH_MAX];
static atomic_int left = 1;  // the times the path is met before the stop

__attribute__((constructor)) static void take_path(void) {
    const char* path = getenv("KAVREL_TEST_STOP_AT");
    if (path != NULL) snprintf(stop_at, sizeof stop_at, "%s", path);
    const char* nth = getenv("KAVREL_TEST_STOP_NTH");
    if (nth != NULL && atoi(nth) > 0) left = atoi(nth);
    unsetenv("KAVREL_TEST_STOP_AT");
    unsetenv("KAVREL_TEST_STOP_NTH");
    unsetenv("LD_PRELOAD");
}

static void stop_if(const char* path) {
    if (stop_at[0] == '\0' || path == NULL || strcmp(path, stop_at) != 0) return;
    if (atomic_fetch_sub(&left, 1) == 1) raise(SIGSTOP);
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int result = real(from, to);
    if (result == 0) stop_if(to);
    return result;
}

static int open_with(const char* name, const char* path, int flags, va_list args) {
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
    int fd = real(path, flags, mode);
    if (fd >= 0) stop_if(path);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}
