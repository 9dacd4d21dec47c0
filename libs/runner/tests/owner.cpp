// Owns one engine through the runner: `owner SING_BOX CONFIG WORKDIR` prints the engine's pid, then waits
// to be killed.
#include <unistd.h>

#include <cstdio>

#include "kavrel/rt/runtime.hpp"
#include "kavrel/runner/sing_box.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    kavrel::rt::Runtime rt;
    auto box = rt.block_on(
        kavrel::runner::SingBox::spawn(argv[1], argv[2], argv[3], std::chrono::milliseconds(300)));
    if (!box) {
        std::fprintf(stderr, "%s\n", box.error().text().c_str());
        return 1;
    }
    std::printf("%d\n", static_cast<int>(*box->pid()));
    std::fflush(stdout);
    for (;;) pause();
}
