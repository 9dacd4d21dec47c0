// Any bytes through the importer; every proxy it yields is exported and imported again, and must come back as
// the same record, apart from what the link forms cannot carry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kavrel/import/common.hpp"
#include "kavrel/import/export.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "kavrel/text/utf8.hpp"

namespace {

using namespace kavrel;
namespace p = model::protocol;

bool holds_comma(const std::vector<std::string>& items) {
    for (const auto& item : items)
        if (item.find(',') != std::string::npos) return true;
    return false;
}

const model::Tls* tls_of(const model::Protocol& protocol) {
    return std::visit(
        [](const auto& v) -> const model::Tls* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, p::Hysteria2> || std::is_same_v<T, p::Tuic>)
                return &*v.tls;
            else if constexpr (requires { v.tls; })
                return v.tls ? &*v.tls : nullptr;
            else
                return nullptr;
        },
        protocol);
}

const model::Boxed<model::Transport>* transport_of(const model::Protocol& protocol) {
    return std::visit(
        [](const auto& v) -> const model::Boxed<model::Transport>* {
            if constexpr (requires { v.transport; })
                return &v.transport;
            else
                return nullptr;
        },
        protocol);
}

// An IPv6 zone is taken as any text, but a link only carries one made of letters, digits and ".", "_", "~",
// "-": anything else ("/", "?", "#", "]", control characters) ends or breaks the host when read again.
bool odd_zone(const std::string& server) {
    auto zone = server.find('%');
    if (zone == std::string::npos || server.find(':') == std::string::npos) return false;
    for (char c : server.substr(zone + 1)) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '~' || c == '-';
        if (!plain) return true;
    }
    return false;
}

// Records whose link cannot hold them: list items holding "," are split when read again, a Hysteria2
// obfuscation password of blanks is trimmed away, and an IPv6 zone of other characters breaks the host.
bool lossy(const model::Proxy& proxy) {
    if (odd_zone(proxy.server)) return true;
    if (const auto* tls = tls_of(proxy.protocol); tls && holds_comma(tls->alpn)) return true;
    if (const auto* t = transport_of(proxy.protocol); t && *t)
        if (const auto* http = std::get_if<model::transport::Http>(&**t); http && holds_comma(http->host))
            return true;
    if (const auto* hy = std::get_if<p::Hysteria2>(&proxy.protocol))
        if (hy->obfs_password && !hy->obfs_password->empty() && import::trim(*hy->obfs_password).empty())
            return true;
    return false;
}

// The record as the link gives it back: a WireGuard text keeps no name, Hysteria2 and TUIC links no
// fingerprint, and a default name (never cleaned) comes back as a given name, so without control characters
// and cut to 128 characters.
model::Proxy expected(model::Proxy proxy) {
    if (auto* hy = std::get_if<p::Hysteria2>(&proxy.protocol)) hy->tls->fingerprint.reset();
    if (auto* tu = std::get_if<p::Tuic>(&proxy.protocol)) tu->tls->fingerprint.reset();
    if (std::holds_alternative<p::WireGuard>(proxy.protocol)) {
        proxy.name = model::default_name(proxy);
        return proxy;
    }
    return import::make_proxy(proxy.name, proxy.server, proxy.port, proxy.protocol);
}

[[noreturn]] void mismatch(const model::Proxy& want, const std::string& link,
                           const import::ImportOutcome& got) {
    std::fprintf(stderr, "want: %s\nlink: %s\n", model::to_json(want).c_str(), link.c_str());
    for (const auto& proxy : got.proxies) std::fprintf(stderr, "got:  %s\n", model::to_json(proxy).c_str());
    for (const auto& f : got.failures) std::fprintf(stderr, "refused: %s\n", f.reason.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The importer's text is UTF-8 (a JSON string of the command); a link always decodes to UTF-8.
    if (!text::valid_utf8(text)) return 0;
    auto first = import::import_text(text, import::PlainKind::Http);
    for (const auto& proxy : first.proxies) {
        auto link = import::share_link(proxy);
        if (!link || lossy(proxy)) continue;
        auto again = import::import_text(*link, import::PlainKind::Http);
        auto want = expected(proxy);
        if (again.proxies.size() != 1 || !again.failures.empty() || again.proxies[0] != want)
            mismatch(want, *link, again);
    }
    return 0;
}
