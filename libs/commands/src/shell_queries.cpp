#include "kavrel/commands/shell_queries.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "kavrel/platform/read_file.hpp"
#include "kavrel/platform/xdg.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::commands {

namespace {

// The maker's sites the page may open (https, any path) and its one mail address.
constexpr std::array<std::string_view, 3> kOpenSites = {"telmor.vn", "zevrin.vn", "kavrel.telmor.vn"};
constexpr std::string_view kMakerMail = "mailto:hotro@telmor.vn";

}  // namespace

bool open_url_allowed(std::string_view url) {
    // Control characters, blanks and backslashes never belong to an address the page may open.
    if (std::any_of(url.begin(), url.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f || c == '\\';
        }))
        return false;
    if (text::starts_with_nocase(url, "tel:")) return true;
    if (text::starts_with_nocase(url, "mailto:")) return text::iequals(url, kMakerMail);
    if (!text::starts_with_nocase(url, "https://")) return false;
    std::string_view rest = url.substr(8);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // No user info, no port: the host must be one of the sites exactly.
    if (host.find_first_of("@:%") != std::string_view::npos) return false;
    std::string h = text::ascii_lower(host);
    return std::find(kOpenSites.begin(), kOpenSites.end(), h) != kOpenSites.end();
}

bool autostart_enabled(const std::filesystem::path& config_home) {
    auto text = platform::read_file(config_home / "autostart" / (std::string(platform::kAppId) + ".desktop"));
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line == "Hidden=true") return false;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace kavrel::commands
