/*
 * Turns start at log-on on or off by writing or removing a desktop entry in the autostart
 * directory under the configuration home. The file itself is the only state: apply_autostart asks
 * autostart_enabled what it says now and acts only on a difference. The entry's command line
 * passes the program's path through exec_argument and adds --autostart.
 */
#include "kavrel/shell/autostart.hpp"

#include <fmt/format.h>

#include <system_error>

#include "kavrel/commands/identity.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/platform/xdg.hpp"

namespace kavrel::shell {

std::filesystem::path autostart_file(const std::filesystem::path& config_home) {
    return config_home / "autostart" / (std::string(platform::kAppId) + ".desktop");
}

std::string exec_argument(std::string_view path) {
    // Quoting escapes " ` $ \ with a backslash; the string escape then doubles every backslash; % starts a
    // field code.
    std::string out = "\"";
    for (char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                // Two backslashes and then the character: the string escape reduces the pair to
                // one backslash, which then quotes the character.
                out += "\\\\";
                out += c;
                break;
            case '\\':
                // Four backslashes for one: the string escape leaves two, and the quoting leaves
                // one.
                out += "\\\\\\\\";
                break;
            case '%':
                out += "%%";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string autostart_entry(const std::filesystem::path& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={} --autostart\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        commands::kProductName, exec_argument(program.string()));
}

// A file that cannot be read counts as off, and so does one with a line that is exactly
// Hidden=true. A last line without a newline is compared too.
bool autostart_enabled(const std::filesystem::path& file) {
    auto text = platform::read_file(file, 65536);
    if (!text) return false;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string_view line(text->data() + start, end - start);
        if (line == "Hidden=true") return false;
        start = end + 1;
    }
    return true;
}

std::expected<void, std::string> apply_autostart(const std::filesystem::path& file,
                                                 const std::filesystem::path& program, bool wanted) {
    // A file switched off by Hidden=true counts as off: switching off leaves it in place,
    // switching on overwrites it.
    if (autostart_enabled(file) == wanted) return {};
    if (wanted) {
        std::error_code ec;
        // The error is not looked at here: without the directory the write below fails, and that
        // failure is reported.
        std::filesystem::create_directories(file.parent_path(), ec);
        auto written = platform::write_file_atomic(file, autostart_entry(program), 0644);
        if (!written)
            return std::unexpected(fmt::format(fmt::runtime(core::kSaveFileFailed),
                                               std::system_category().message(written.error())));
        return {};
    }
    std::error_code ec;
    // A file that has vanished since it was read sets no error, so the call still succeeds.
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kRemoveFileFailed), ec.message()));
    return {};
}

}  // namespace kavrel::shell
