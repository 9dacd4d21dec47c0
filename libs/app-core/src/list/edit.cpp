/*
 * Serves the editing of a single proxy: it loads the values for the edit form and stores what
 * comes back. get_proxy_edit and proxy_edit_to_json supply the form without the password or the
 * full IP change link. edit_proxy rewrites the whole row from the form, update_proxy changes the
 * descriptive columns, replace_proxy_link swaps in a newly pasted proxy, and set_ip_change_link
 * changes that link alone. The four writers check their input before taking the store lock, then
 * read and write the row under that one lock.
 */
#include "kavrel/core/list/edit.hpp"

#include <fmt/format.h>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/url_link.hpp"
#include "kavrel/store/tags.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

// Leaves the connection columns alone, so a rename works for protocols that edit_proxy refuses.
constexpr std::string_view kUpdateMeta =
    "UPDATE proxies SET name = ?1, group_name = ?2, note = ?3, tags = ?4, updated_at = ?5 WHERE id = ?6";

std::string db_text(store::SqliteError e) {
    return store::to_text(store::store_error::Database{std::move(e)});
}

}  // namespace

std::expected<ProxyEdit, std::string> get_proxy_edit(AppCore& core, std::int64_t id) {
    std::expected<store::StoredProxy, std::string> stored;
    {
        // The lock covers just the load; the copy in stored is enough for the rest.
        auto guard = core.store.lock();
        stored = load_proxy_for_edit(*guard, id);
    }
    if (!stored) return std::unexpected(std::move(stored.error()));
    ProxyEdit e;
    e.id = stored->id;
    e.name = stored->proxy.name;
    e.kind = proxy_kind_of(stored->proxy.protocol);
    e.server = stored->proxy.server;
    e.port = stored->proxy.port;
    if (auto login = plain_credentials(stored->proxy.protocol)) {
        e.username = login->username;
        // The form learns that a password exists, not what it is. This is why edit_proxy reads a
        // null password as "keep the stored one".
        e.has_password = login->password.has_value();
    } else {
        // Protocols other than HTTP and SOCKS5 have no plain login to look at, so a password is
        // reported without checking and the username stays unset.
        e.has_password = true;
        e.advanced = true;
    }
    e.group = stored->group;
    e.note = stored->note;
    e.has_ip_change_link = stored->ip_change_link.has_value();
    // Just the host is passed on; the link itself stays in the store.
    if (stored->ip_change_link) e.ip_change_host = link_host(*stored->ip_change_link);
    return e;
}

std::string proxy_edit_to_json(const ProxyEdit& e) {
    json::Writer w;
    w.begin_object();
    serialize_id_entry(w, e.id);
    w.key("name").string(e.name);
    serialize_kind_entry(w, e.kind);
    w.key("server").string(e.server);
    serialize_port_entry(w, e.port);
    serialize_entry_opt_text(w, "username", e.username);
    w.key("hasPassword").boolean(e.has_password);
    serialize_entry_opt_text(w, "group", e.group);
    serialize_entry_opt_text(w, "note", e.note);
    w.key("advanced").boolean(e.advanced);
    w.key("hasIpChangeLink").boolean(e.has_ip_change_link);
    serialize_entry_opt_text(w, "ipChangeHost", e.ip_change_host);
    w.end_object();
    return std::move(w).str();
}

std::expected<ProxyRow, std::string> edit_proxy(AppCore& core, std::int64_t id, const ProxyForm& form) {
    // Passing true lets a password without a username through check_form; the test is made further
    // down, once the stored row is known.
    auto clean = check_form(form, true);
    if (!clean) return std::unexpected(std::move(clean.error()));
    auto guard = core.store.lock();
    auto stored = load_proxy_for_edit(*guard, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto login = plain_credentials(stored->proxy.protocol);
    // The form can describe HTTP and SOCKS5 alone, so rebuilding another protocol from it would
    // lose that protocol's settings.
    if (!login)
        return std::unexpected(
            fmt::format(fmt::runtime(kAdvancedKind), to_name(proxy_kind_of(stored->proxy.protocol))));

    // A null form password keeps the stored one as long as a username remains. With "ann" and "pw"
    // stored, sending "bob" and null gives "bob" and "pw", while sending no username removes both.
    // A password sent without a username is an error.
    std::optional<std::string> password = clean->password;
    if (!form.password)
        password = clean->username ? login->password : std::nullopt;
    else if (password && !clean->username)
        return std::unexpected(std::string(kPasswordNeedsUser));
    // Only an HTTPS proxy edited as HTTPS keeps its own TLS settings.
    model::Boxed<model::Tls> tls = form.kind == PlainKind::Https ? login->tls : std::nullopt;
    model::Proxy proxy{
        {}, clean->server, clean->port, form_protocol(form.kind, clean->username, password, tls)};
    // Comes after the proxy is built, because a missing name is replaced by a default derived from
    // the finished proxy.
    apply_form_name(proxy, clean->name);

    // The form states group and note in full, so a missing text clears the stored one instead of
    // keeping it.
    auto text_edit = [](const std::optional<std::string>& t) -> store::TextEdit {
        if (t) return store::text_edit::Set{*t};
        return store::text_edit::Clear{};
    };
    auto updated = guard->update(
        store::ProxyUpdate{id, std::move(proxy), text_edit(clean->group), text_edit(clean->note)});
    if (!updated) return std::unexpected(store_error_text(updated.error()));
    // Still under the lock, so the returned row is the one just written.
    return reload_proxy_row(*guard, id);
}

std::expected<void, std::string> update_proxy(AppCore& core, std::int64_t id, const std::string& name,
                                              const std::optional<std::string>& group,
                                              const std::optional<std::string>& note) {
    auto clean_name = text::trim_to_chars(name, kNameMax);
    if (!clean_name) return std::unexpected(std::string(kEmptyName));
    auto clean_group = text::trimmed_or_none(text::trim_to_chars(group, kGroupMax));
    auto clean_note = text::trimmed_or_none(text::trim_to_chars(note, kNoteMax));

    auto guard = core.store.lock();
    auto stored = guard->get(id);
    if (!stored) return std::unexpected(store::to_text(stored.error()));
    if (!*stored) return std::unexpected(not_found_text(id));
    // The caller does not send tags; the stored ones are written back in normalized form.
    std::string tags = store::tags_to_json(store::normalize_tags((*stored)->tags));

    auto& db = guard->connection();
    auto stmt = db.prepare(kUpdateMeta);
    if (!stmt) return std::unexpected(db_text(std::move(stmt.error())));
    // The six binds all run while the list is built, and the loop then reports the first that
    // failed. Their numbers must match the placeholders in kUpdateMeta.
    for (auto r : {stmt->bind(1, std::string_view(*clean_name)), stmt->bind(2, clean_group),
                   stmt->bind(3, clean_note), stmt->bind(4, std::string_view(tags)),
                   stmt->bind(5, static_cast<std::int64_t>(now_unix_secs())), stmt->bind(6, id)})
        if (!r) return std::unexpected(db_text(std::move(r.error())));
    auto done = stmt->step();
    if (!done) return std::unexpected(db_text(std::move(done.error())));
    if (db.changes() == 0) return std::unexpected(store::to_text(store::store_error::NotFound{id}));
    return {};
}

std::expected<ProxyRow, std::string> replace_proxy_link(AppCore& core, std::int64_t id,
                                                        std::string_view link) {
    // Unlike edit_proxy this does not look at the stored protocol, so an advanced proxy can be
    // replaced as well.
    auto parsed = parse_single_proxy(link, PlainLineKind::Http);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto guard = core.store.lock();
    auto stored = load_proxy_for_edit(*guard, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The stored name wins over one that came with the link, and the Keep edits below preserve
    // group and note.
    parsed->name = stored->proxy.name;
    auto updated = guard->update(
        store::ProxyUpdate{id, std::move(*parsed), store::text_edit::Keep{}, store::text_edit::Keep{}});
    if (!updated) return std::unexpected(store_error_text(updated.error()));
    return reload_proxy_row(*guard, id);
}

std::expected<ProxyRow, std::string> set_ip_change_link(AppCore& core, std::int64_t id,
                                                        const std::optional<std::string>& link) {
    auto checked = check_ip_change_link(link);
    if (!checked) return std::unexpected(std::move(checked.error()));
    auto guard = core.store.lock();
    auto changed = guard->set_ip_change_link({id}, *checked);
    if (!changed) return std::unexpected(store::to_text(changed.error()));
    // No row changed means the id does not exist.
    if (*changed == 0) return std::unexpected(not_found_text(id));
    auto stored = guard->get(id);
    if (!stored) return std::unexpected(store::to_text(stored.error()));
    if (!*stored) return std::unexpected(not_found_text(id));
    return build_proxy_row(**stored);
}

}  // namespace kavrel::core
