// kavrel-proxy-guard: started by kavrel with the pipe to wait on as descriptor 3; the rest of the job on the
// command line (kavrel/desktop_proxy/guard.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/desktop_proxy/guard.hpp"

int main(int argc, char** argv) {
    kavrel::desktop_proxy::ignore_ending_signals();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto job = kavrel::desktop_proxy::parse_guard_arguments(args);
    if (!job) {
        std::fputs(
            "usage: kavrel-proxy-guard --marker FILE --values FILE --desktop NAMES --kioslaverc FILE "
            "[--config-dir DIR]... (started by kavrel)\n",
            stderr);
        return 2;
    }
    std::string error;
    int code = kavrel::desktop_proxy::run_guard(*job, 3, error);
    if (code != 0) std::fprintf(stderr, "kavrel-proxy-guard: %s\n", error.c_str());
    return code;
}
