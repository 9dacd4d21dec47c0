#include "kavrel/core/url_link.hpp"

#include <fmt/format.h>

#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::core {

std::optional<std::string> url_host(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host) return std::nullopt;
    return parsed->hostname();
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> check_ip_change_link(
    const std::optional<std::string>& link) {
    if (!link) return std::optional<std::string>{};
    std::string_view t = text::trim(*link);
    if (t.empty()) return std::optional<std::string>{};
    std::size_t count = 0;
    bool bad_char = false;
    for (std::size_t i = 0; i < t.size();) {
        char32_t c = text::next_char(t, i);
        if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c)) bad_char = true;
        ++count;
    }
    if (count > kIpLinkMaxChars)
        return std::unexpected(fmt::format(fmt::runtime(kIpLinkTooLong), kIpLinkMaxChars));
    if (bad_char) return std::unexpected(std::string(kIpLinkBadChar));
    if (!starts_with_nocase(t, "http://") && !starts_with_nocase(t, "https://"))
        return std::unexpected(std::string(kIpLinkScheme));
    auto parsed = url::parse(t);
    if (!parsed) return std::unexpected(std::string(kIpLinkInvalid));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return std::unexpected(std::string(kIpLinkScheme));
    if (!parsed->host || parsed->hostname().empty()) return std::unexpected(std::string(kIpLinkNoHost));
    return std::optional<std::string>(std::string(t));
}

}  // namespace kavrel::core
