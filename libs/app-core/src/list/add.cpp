/*
 * Adds a proxy to the store from a form or a link, and splits a pasted line into form fields
 * without storing it. Both ways of adding check their input before they touch the store and then
 * meet in store_new, which returns the row as the store now has it.
 */
#include "kavrel/core/list/add.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/model/identity.hpp"

namespace kavrel::core {

namespace {

// Stores the proxy and reads its row back under one hold of the store lock.
std::expected<ProxyRow, std::string> store_new(AppCore& core, const model::Proxy& proxy,
                                               const std::optional<std::string>& group,
                                               const std::optional<std::string>& note) {
    // With one hold, no other user of the lock can change or delete the row between the add and
    // the read.
    auto guard = core.store.lock();
    auto id = guard->add(proxy, group, note);
    if (!id) return std::unexpected(store_error_text(id.error()));
    return reload_proxy_row(*guard, *id);
}

}  // namespace

std::expected<ProxyRow, std::string> add_proxy(AppCore& core, const ProxyForm& form) {
    auto clean = check_form(form, false);
    if (!clean) return std::unexpected(std::move(clean.error()));
    model::Proxy proxy{{},
                       clean->server,
                       clean->port,
                       form_protocol(form.kind, clean->username, clean->password, std::nullopt)};
    apply_form_name(proxy, clean->name);
    return store_new(core, proxy, clean->group, clean->note);
}

std::expected<ProxyRow, std::string> add_proxy_link(AppCore& core, std::string_view link,
                                                    const std::optional<std::string>& name,
                                                    const std::optional<std::string>& group,
                                                    const std::optional<std::string>& note) {
    // Name, group and note are checked before the link, so when both are bad the caller hears
    // about these first.
    auto meta = check_meta(name, group, note);
    if (!meta) return std::unexpected(std::move(meta.error()));
    auto proxy = parse_single_proxy(link, PlainLineKind::Http);
    if (!proxy) return std::unexpected(std::move(proxy.error()));
    // A name given by the caller replaces the one from parsing; without it the parsed name stays.
    if (meta->name) proxy->name = *meta->name;
    return store_new(core, *proxy, meta->group, meta->note);
}

std::expected<PastedProxy, std::string> parse_proxy_line(std::string_view line, PlainLineKind default_plain) {
    auto proxy = parse_single_proxy(line, default_plain);
    if (!proxy) return std::unexpected(std::move(proxy.error()));
    PastedProxy out;
    out.kind = proxy_kind_of(proxy->protocol);
    out.server = proxy->server;
    out.port = proxy->port;
    // When the protocol does not reduce to a plain username and password, both stay unset and
    // advanced tells the caller that these fields do not describe the whole proxy.
    if (auto login = plain_credentials(proxy->protocol)) {
        out.username = login->username;
        out.password = login->password;
    } else {
        out.advanced = true;
    }
    // A name equal to the default for this proxy is left out, so that a generated name does not
    // come back looking like one the user chose.
    if (proxy->name != model::default_name(*proxy)) out.name = proxy->name;
    return out;
}

std::string pasted_proxy_to_json(const PastedProxy& pasted) {
    json::Writer w;
    w.begin_object();
    serialize_kind_entry(w, pasted.kind);
    w.key("server").string(pasted.server);
    serialize_port_entry(w, pasted.port);
    serialize_entry_opt_text(w, "username", pasted.username);
    serialize_entry_opt_text(w, "password", pasted.password);
    serialize_entry_opt_text(w, "name", pasted.name);
    w.key("advanced").boolean(pasted.advanced);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
