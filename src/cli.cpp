#include <cstdio>
#include <string_view>

#include "app.hpp"
#include "kavrel/shell/assets.hpp"

namespace kavrel::shell {

int main_entry(int argc, char** argv, Options options) {
    const char* test_config = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--autostart")
            options.autostart = true;
        else if (arg == "--automation")
            options.automation = true;
        else if (arg == "--test-config" && i + 1 < argc)
            test_config = argv[++i];
        // Anything else is ignored, as a second launch's arguments are.
    }
    if (test_config != nullptr) {
        if (!options.automation) {
            std::fputs("kavrel: --test-config is accepted only with --automation\n", stderr);
            return 2;
        }
        options.test_config = test_config;
    }
    // The compiled-in front end must hold its page; without it nothing can be shown.
    if (!serve(app_assets, "/index.html")) {
        std::fputs("kavrel: the embedded front end has no index.html\n", stderr);
        return 101;
    }
    return run(options);
}

}  // namespace kavrel::shell
