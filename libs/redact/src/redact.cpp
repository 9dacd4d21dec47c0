#include "kavrel/redact/redact.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/percent.hpp"

namespace kavrel::redact {
namespace {

constexpr std::string_view kMask = "***";

void add(std::vector<std::string>& out, const std::string& s) {
    out.push_back(s);
}
void add(std::vector<std::string>& out, const std::optional<std::string>& s) {
    if (s) out.push_back(*s);
}

std::vector<std::string> fields(const model::Protocol& protocol) {
    std::vector<std::string> out;
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            namespace m = model::protocol;
            if constexpr (std::is_same_v<T, m::Http> || std::is_same_v<T, m::Socks5>) {
                add(out, p.username);
                add(out, p.password);
            } else if constexpr (std::is_same_v<T, m::Shadowsocks>) {
                add(out, p.password);
                add(out, p.plugin_opts);
            } else if constexpr (std::is_same_v<T, m::Vmess> || std::is_same_v<T, m::Vless>) {
                add(out, p.uuid);
            } else if constexpr (std::is_same_v<T, m::Trojan>) {
                add(out, p.password);
            } else if constexpr (std::is_same_v<T, m::Hysteria2>) {
                add(out, p.password);
                add(out, p.obfs_password);
            } else if constexpr (std::is_same_v<T, m::Tuic>) {
                add(out, p.uuid);
                add(out, p.password);
            } else if constexpr (std::is_same_v<T, m::WireGuard>) {
                add(out, p.private_key);
                add(out, p.pre_shared_key);
            }
        },
        protocol);
    return out;
}

// The JSON string form with every leading and trailing quotation mark removed.
std::string json_form(std::string_view s) {
    std::string out;
    json::append_string(out, s);
    auto first = out.find_first_not_of('"');
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of('"');
    return out.substr(first, last - first + 1);
}

void replace_all(std::string& text, std::string_view form) {
    if (form.empty() || text.find(form) == std::string::npos) return;
    std::string out;
    std::size_t pos = 0;
    for (auto hit = text.find(form); hit != std::string::npos; hit = text.find(form, pos)) {
        out.append(text, pos, hit - pos);
        out.append(kMask);
        pos = hit + form.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

}  // namespace

std::vector<std::string> secrets(const model::Protocol& protocol) {
    // Longest first, equal lengths in field order: each secret goes in after every one at least as long.
    std::vector<std::string> list;
    for (auto& s : fields(protocol)) {
        if (s.empty()) continue;
        auto at =
            std::upper_bound(list.begin(), list.end(), s.size(),
                             [](std::size_t size, const std::string& kept) { return size > kept.size(); });
        list.insert(at, std::move(s));
    }
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::vector<std::string> secrets(const model::Proxy& proxy) {
    return secrets(proxy.protocol);
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        replace_all(out, secret);
        auto percent = model::percent_encode(secret);
        if (percent != secret) replace_all(out, percent);
        auto escaped = json_form(secret);
        if (escaped != secret) replace_all(out, escaped);
    }
    return out;
}

}  // namespace kavrel::redact
