/*
 * Takes the host out of a URL and checks the link used to change the IP. No link and a blank one
 * are both valid and give an empty optional, while an accepted link comes back trimmed but
 * otherwise as typed.
 */
#include "kavrel/core/url_link.hpp"

#include <fmt/format.h>

#include "kavrel/text/ascii.hpp"
#include "kavrel/text/control.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::core {

std::optional<std::string> url_host(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host) return std::nullopt;
    return parsed->hostname();
}

std::expected<std::optional<std::string>, std::string> check_ip_change_link(
    const std::optional<std::string>& link) {
    if (!link) return std::optional<std::string>{};
    std::string_view t = text::trim(*link);
    if (t.empty()) return std::optional<std::string>{};
    std::size_t count = 0;
    bool bad_char = false;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = text::next_char(t, i);
        if (text::is_control(c) || text::is_white_space(c)) bad_char = true;
        ++count;
    }
    // The count is in characters, so "ệ" counts once despite its three bytes. A link that is both
    // too long and has a bad character is told about its length.
    if (count > kIpLinkMaxChars)
        return std::unexpected(fmt::format(fmt::runtime(kIpLinkTooLong), kIpLinkMaxChars));
    if (bad_char) return std::unexpected(std::string(kIpLinkBadChar));
    // Tested before parsing, so a bare "example.com" is told about its scheme.
    if (!text::starts_with_nocase(t, "http://") && !text::starts_with_nocase(t, "https://"))
        return std::unexpected(std::string(kIpLinkScheme));
    auto parsed = url::parse(t);
    if (!parsed) return std::unexpected(std::string(kIpLinkInvalid));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return std::unexpected(std::string(kIpLinkScheme));
    if (!parsed->host || parsed->hostname().empty()) return std::unexpected(std::string(kIpLinkNoHost));
    return std::optional<std::string>(std::string(t));
}

}  // namespace kavrel::core
