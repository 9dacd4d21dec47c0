#include "kavrel/redact/redact.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "kavrel/text/base64.hpp"
#include "kavrel/text/hex.hpp"
#include "masking.hpp"
#include "secret_fields.hpp"

namespace kavrel::redact {
namespace {

void add(std::vector<std::string>& out, const std::string& s) {
    out.push_back(s);
}
// s: a std::optional or a Boxed text.
template <class Optional>
void add(std::vector<std::string>& out, const Optional& s) {
    if (s) out.push_back(*s);
}

// "user:password" in Base64, every variant, when there is a password: clients that send both write them so
// (HTTP Basic credentials); its parts alone are secrets already.
void add_pair(std::vector<std::string>& out, const std::string& user,
              const std::optional<std::string>& password) {
    if (!password || password->empty()) return;
    for (auto form : kBase64Forms) out.push_back(text::encode_base64(user + ":" + *password, form));
}

std::vector<std::string> fields(const model::Protocol& protocol) {
    std::vector<std::string> out;
    std::visit(detail::SecretFields{out}, protocol);
    return out;
}

// Texts whose bytes are keys: the engine may show those bytes in another encoding (WireGuard's settings go to
// its device as hex, and a refused one is echoed that way). A Shadowsocks 2022 password is keys joined by
// ":".
std::vector<std::string> key_fields(const model::Protocol& protocol) {
    std::vector<std::string> out;
    if (const auto* wg = std::get_if<model::protocol::WireGuard>(&protocol)) {
        add(out, *wg->private_key);
        add(out, wg->pre_shared_key);
    } else if (const auto* ss = std::get_if<model::protocol::Shadowsocks>(&protocol)) {
        if (ss->method.starts_with("2022-")) {
            for (std::size_t start = 0; start <= ss->password.size();) {
                auto end = std::min(ss->password.find(':', start), ss->password.size());
                out.push_back(ss->password.substr(start, end - start));
                start = end + 1;
            }
        }
    }
    return out;
}

// The key's bytes themselves (whose spellings include their Base64 at any offset inside a longer blob), as
// hex (both cases) and as Base64 in every variant, or nothing when it is not Base64. A key of any length
// counts: a short one is still the user's secret, and masking a few stray characters of an error text costs
// less than showing it.
std::vector<std::string> byte_forms(const std::string& key) {
    std::optional<std::string> decoded;
    for (auto form : kBase64Forms)
        if ((decoded = text::decode_base64(key, form))) break;
    if (!decoded || decoded->empty()) return {};
    std::vector<std::string> out = {*decoded, text::to_hex(*decoded),
                                    text::to_hex(*decoded, text::HexCase::upper)};
    for (auto form : kBase64Forms) out.push_back(text::encode_base64(*decoded, form));
    return out;
}

}  // namespace

namespace detail {

namespace m = model::protocol;

void SecretFields::operator()(const m::Http& p) const {
    add(out, p.username);
    add(out, p.password);
    add_pair(out, p.username.value_or(""), p.password);
}
void SecretFields::operator()(const m::Socks5& p) const {
    add(out, p.username);
    add(out, p.password);
    add_pair(out, p.username.value_or(""), p.password);
}
void SecretFields::operator()(const m::Shadowsocks& p) const {
    add(out, p.password);
    add(out, p.plugin_opts);
}
void SecretFields::operator()(const m::Vmess& p) const {
    add(out, p.uuid);
}
void SecretFields::operator()(const m::Vless& p) const {
    add(out, p.uuid);
}
void SecretFields::operator()(const m::Trojan& p) const {
    add(out, p.password);
}
void SecretFields::operator()(const m::Hysteria2& p) const {
    add(out, p.password);
    add(out, p.obfs_password);
}
void SecretFields::operator()(const m::Tuic& p) const {
    add(out, p.uuid);
    add(out, p.password);
    add_pair(out, p.uuid, p.password);
}
void SecretFields::operator()(const m::WireGuard& p) const {
    add(out, *p.private_key);
    add(out, p.pre_shared_key);
}

}  // namespace detail

std::vector<std::string> secrets(const model::Protocol& protocol) {
    auto all = fields(protocol);
    std::ranges::move(key_forms(protocol), std::back_inserter(all));
    return longest_first(std::move(all));
}

std::vector<std::string> longest_first(std::vector<std::string> secrets) {
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    std::ranges::stable_sort(secrets,
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return secrets;
}

std::vector<std::string> key_forms(const model::Protocol& protocol) {
    std::vector<std::string> out;
    const auto* ss = std::get_if<model::protocol::Shadowsocks>(&protocol);
    for (const auto& key : key_fields(protocol)) {
        // A key that is a whole field is a secret already; one of several in a password is not.
        if (ss && key != ss->password) out.push_back(key);
        for (auto& form : byte_forms(key))
            if (form != key) out.push_back(std::move(form));
    }
    return out;
}

std::vector<std::string> secrets(const model::Proxy& proxy) {
    return secrets(proxy.protocol);
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    return SecretMatcher(secrets).mask(text);
}

std::string redact(std::string_view text, const SecretMatcher& secrets) {
    return secrets.mask(text);
}

namespace {

template <class Secrets>
std::string after_words(std::string_view text, std::span<const std::string_view> formats,
                        const Secrets& secrets, Urls urls) {
    auto mask = [&](std::string_view cause) {
        return urls == Urls::Masked ? redact_with_urls(cause, secrets) : redact(cause, secrets);
    };
    for (auto format : formats) {
        auto words = format.substr(0, format.find("{}"));
        if (!words.empty() && text.starts_with(words))
            return std::string(words) + mask(text.substr(words.size()));
    }
    return mask(text);
}

}  // namespace

std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const std::vector<std::string>& secrets, Urls urls) {
    return after_words(text, formats, SecretMatcher(secrets), urls);
}

std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const SecretMatcher& secrets, Urls urls) {
    return after_words(text, formats, secrets, urls);
}

std::string redact_head(std::string_view text, const std::vector<std::string>& secrets) {
    return SecretMatcher(secrets).mask_head(text);
}

std::string redact_head(std::string_view text, const SecretMatcher& secrets) {
    return secrets.mask_head(text);
}

std::string redact_with_urls(std::string_view text, const std::vector<std::string>& secrets) {
    return mask_url_userinfo(SecretMatcher(secrets).mask(text));
}

std::string redact_with_urls(std::string_view text, const SecretMatcher& secrets) {
    return mask_url_userinfo(secrets.mask(text));
}

}  // namespace kavrel::redact
