/*
 * Collects the secret strings of a proxy and hides them in text. proxy_secrets picks the fields by
 * protocol and adds the other encodings of its keys; mask_secrets takes such a list.
 */
#include "kavrel/core/connect/secrets.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/redact.hpp"

namespace kavrel::core {

namespace {

void add(std::vector<std::string>& out, const std::string& value) {
    // An empty string occurs at every position of any text, so it is useless as a search term.
    if (!value.empty()) out.push_back(value);
}
// value: a std::optional or a Boxed text.
template <class Optional>
void add(std::vector<std::string>& out, const Optional& value) {
    if (value) add(out, *value);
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
                // Every protocol not named above lands here, so a new one without these two
                // members fails to compile instead of silently losing its secrets. private_key is
                // dereferenced without a test, while an unset pre_shared_key is skipped by add.
                add(out, *p.private_key);
                add(out, p.pre_shared_key);
            }
        },
        proxy.protocol);
    // The engine writes key bytes in other encodings too (WireGuard's device settings in hex).
    std::ranges::move(redact::key_forms(proxy.protocol), std::back_inserter(out));
    return out;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    // URL user info is masked first, which covers credentials that are not in the list; the listed
    // secrets are then masked in that result.
    return redact::mask_each(redact::mask_url_userinfo(text, redact::AuthorityEnd::Slash), secrets, 3);
}

}  // namespace kavrel::core
