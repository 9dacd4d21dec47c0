#include "kavrel/url/form.hpp"

#include <algorithm>

#include "kavrel/text/utf8.hpp"

namespace kavrel::url {

std::optional<Origin> tuple_origin(const Url& u) {
    std::uint16_t port = 0;
    if (u.scheme == "http" || u.scheme == "ws")
        port = 80;
    else if (u.scheme == "https" || u.scheme == "wss")
        port = 443;
    else if (u.scheme == "ftp")
        port = 21;
    else
        return std::nullopt;
    if (!u.host) return std::nullopt;
    return Origin{u.scheme, *u.host, u.port.value_or(port)};
}

bool same_origin(const Url& a, const Url& b) {
    auto x = tuple_origin(a);
    auto y = tuple_origin(b);
    return x && y && *x == *y;
}

namespace {
// "+" is a space; "%2B" stays a plus, since the escapes are read after.
std::string form_decode(std::string_view s) {
    std::string spaced(s);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return text::lossy_utf8(percent_decode(spaced));
}
}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    while (true) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            out.emplace_back(form_decode(name), form_decode(value));
        }
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace kavrel::url
