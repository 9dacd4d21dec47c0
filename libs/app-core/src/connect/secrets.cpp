#include "kavrel/core/connect/secrets.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "kavrel/redact/redact.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

namespace {

void add(std::vector<std::string>& out, const std::optional<std::string>& value) {
    if (value && !value->empty()) out.push_back(*value);
}
void add(std::vector<std::string>& out, const std::string& value) {
    if (!value.empty()) out.push_back(value);
}

// Where the authority after "://" ends: white space, a quotation mark, an apostrophe or "/".
std::size_t authority_end(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'' || c == '/') return i;
        auto ch = text::decode_utf8(text, i);
        if (!ch) {
            ++i;
            continue;
        }
        if (text::is_white_space(ch->cp)) return i;
        i += ch->len;
    }
    return i;
}

}  // namespace

std::vector<std::string> proxy_secrets(const model::Proxy& proxy) {
    std::vector<std::string> out;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            namespace pr = model::protocol;
            if constexpr (std::is_same_v<T, pr::Http> || std::is_same_v<T, pr::Socks5>) {
                add(out, p.password);
            } else if constexpr (std::is_same_v<T, pr::Shadowsocks> || std::is_same_v<T, pr::Trojan>) {
                add(out, p.password);
            } else if constexpr (std::is_same_v<T, pr::Vmess> || std::is_same_v<T, pr::Vless>) {
                add(out, p.uuid);
            } else if constexpr (std::is_same_v<T, pr::Hysteria2>) {
                add(out, p.password);
                add(out, p.obfs_password);
            } else if constexpr (std::is_same_v<T, pr::Tuic>) {
                add(out, p.uuid);
                add(out, p.password);
            } else {
                add(out, p.private_key);
                add(out, p.pre_shared_key);
            }
        },
        proxy.protocol);
    // The engine writes key bytes in other encodings too (WireGuard's device settings in hex).
    std::ranges::move(redact::key_forms(proxy.protocol), std::back_inserter(out));
    return out;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    std::size_t pos = 0;
    while ((pos = out.find("://", pos)) != std::string::npos) {
        std::size_t begin = pos + 3;
        std::size_t end = authority_end(out, begin);
        std::size_t at = std::string_view(out).substr(begin, end - begin).rfind('@');
        if (at == std::string_view::npos) {
            pos = begin;
            continue;
        }
        out.replace(begin, at, kMask);
        pos = begin + kMask.size();
    }
    for (const auto& secret : secrets) {
        if (text::char_count(secret) < 3) continue;
        std::string next;
        std::size_t from = 0;
        for (std::size_t hit; (hit = out.find(secret, from)) != std::string::npos;
             from = hit + secret.size()) {
            next.append(out, from, hit - from);
            next.append(kMask);
        }
        next.append(out, from, std::string::npos);
        out = std::move(next);
    }
    return out;
}

}  // namespace kavrel::core
