#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app.hpp"
#include "kavrel/shell/assets.hpp"

namespace kavrel::shell {

int main_entry(int argc, char** argv, Options options) {
    const char* automation_only = nullptr;  // the first option that needs --automation
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::filesystem::path>* value = nullptr;
        if (arg == "--autostart")
            options.autostart = true;
        else if (arg == "--automation")
            options.automation = true;
        else if (arg == "--test-config")
            value = &options.test_config;
        else if (arg == "--save-as")
            value = &options.save_as;
        else if (arg == "--open")
            value = &options.open;
        // Anything else is ignored, as a second launch's arguments are.
        if (value != nullptr && i + 1 < argc) {
            if (automation_only == nullptr) automation_only = argv[i];
            *value = argv[++i];
        }
    }
    if (automation_only != nullptr && !options.automation) {
        std::fprintf(stderr, "kavrel: %s is accepted only with --automation\n", automation_only);
        return 2;
    }
    // The compiled-in front end must hold its page; without it nothing can be shown.
    if (!serve(app_assets, "/index.html")) {
        std::fputs("kavrel: the embedded front end has no index.html\n", stderr);
        return 101;
    }
    return run(options);
}

}  // namespace kavrel::shell
