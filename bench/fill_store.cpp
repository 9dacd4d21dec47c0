// fill-store --data DIR [--seal-key FILE] [--count N]: fills the GUI data folder DIR with N proxies (default
// 1,000,000; at most 1,048,576) the way the app does, by one import_proxies call of N short plain lines
// (short_lines.hpp), under kavrel's own allocator setting. The seal key defaults to kavrel's own place, as
// for kavrel-dev invoke. Prints the seconds of opening the folder and the call, and the number of proxies
// added; exits 1 unless all N were added. The benchmarks that need a large store share one made by this
// program (store_1m.hpp).
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command_once.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/xdg.hpp"
#include "short_lines.hpp"

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    std::filesystem::path data;
    std::filesystem::path seal_key;
    std::size_t count = 1'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--data")
            data = argv[i + 1];
        else if (key == "--seal-key")
            seal_key = argv[i + 1];
        else if (key == "--count")
            count = std::strtoull(argv[i + 1], nullptr, 10);
        else
            data.clear();
    }
    if (data.empty() || argc % 2 == 0 || count == 0 || count > 1'048'576) {
        std::fputs("usage: fill-store --data DIR [--seal-key FILE] [--count N (1 to 1048576)]\n", stderr);
        return 2;
    }
    if (seal_key.empty()) seal_key = kavrel::platform::seal_key_file().value_or(data / "seal.key");

    std::string args = R"({"defaultPlain":"socks5","text":)";
    kavrel::json::append_string(args, kavrel::bench::short_lines(count));
    args += '}';

    const auto start = std::chrono::steady_clock::now();
    auto answer = kavrel::bench::command_once(data, seal_key, "import_proxies", std::move(args));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().c_str());
        return 1;
    }
    auto report = kavrel::json::parse(*answer);
    std::uint64_t added = 0;
    if (report && report->is_object())
        for (const auto& m : report->object)
            if (m.key == "added") added = m.value.uinteger;
    std::printf("%.6f %llu\n", seconds, static_cast<unsigned long long>(added));
    return added == count ? 0 : 1;
}
