/*
 * Builds the row shown for a proxy and writes it as JSON. List reads fill a reused row from the
 * store's shown record, while a full stored record is first copied into that shape, so both go
 * through fill_proxy_row and follow the same rules. Kinds travel as places in the store's word
 * table and turn back into words only when written.
 */
#include "kavrel/core/list/row.hpp"

#include <algorithm>

#include "kavrel/core/url_link.hpp"
#include "kavrel/store/rows.hpp"
#include "kavrel/text/ascii.hpp"

namespace kavrel::core {

namespace {

ProxyKind kind_of_word(std::string_view word) {
    // The store owns the words of its `kind` column; the code is the word's place in its table.
    auto it = std::find(store::kKindWords.begin(), store::kKindWords.end(), word);
    // The cast relies on ProxyKind's values following the order of kKindWords.
    return static_cast<ProxyKind>(it - store::kKindWords.begin());
}

// Sets an optional text from a view, keeping the room it had.
void assign(std::optional<std::string>& to, const std::optional<std::string_view>& from) {
    // An absent source destroys the held string, so its room is kept only between rows that both
    // have the text.
    if (!from)
        to.reset();
    else if (to)
        to->assign(*from);
    else
        to.emplace(*from);
}

}  // namespace

ProxyKind proxy_kind_of(const model::Protocol& protocol) {
    return kind_of_word(store::proxy_kind(protocol));
}

// The inverse of kind_of_word: the kind must be a valid place in the table, as the index is not
// checked.
std::string_view to_name(ProxyKind kind) {
    return store::kKindWords[static_cast<std::size_t>(kind)];
}

// Gives the host in lower case without the square brackets that URLs put around IPv6 hosts. A host
// made of brackets alone counts as none.
std::optional<std::string> link_host(std::string_view link) {
    auto host = url_host(link);
    if (!host) return std::nullopt;
    std::string_view h = *host;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
    if (h.empty()) return std::nullopt;
    return text::ascii_lower(h);
}

// The row may still hold the previous proxy's values, so every field has to be set here, absent
// ones included. A field added to ProxyRow and forgotten here would show another proxy's data in a
// list.
void fill_proxy_row(ProxyRow& row, const store::ShownProxy& shown) {
    row.id = shown.id;
    row.name.assign(shown.name);
    row.kind = kind_of_word(shown.kind);
    row.server.assign(shown.server);
    row.port = shown.port;
    assign(row.group, shown.group);
    assign(row.note, shown.note);
    const auto& check = shown.check;
    // Without a check result all five check fields become null, so a null alive means no result
    // while false means a failed one. With a result, the latency, exit IP and country may still be
    // null.
    row.alive = check ? std::optional<bool>(check->alive) : std::nullopt;
    row.latency_ms = check ? check->latency_ms : std::nullopt;
    row.exit_ip = check ? check->exit_ip : std::nullopt;
    row.country_code = check ? check->country_code : std::nullopt;
    row.checked_at = check ? std::optional<std::int64_t>(check->checked_at) : std::nullopt;
    // The row carries the link's presence and host, not the link itself. A link whose host cannot
    // be read gives true here and a null host.
    row.has_ip_change_link = shown.ip_change_link.has_value();
    row.ip_change_host = shown.ip_change_link ? link_host(*shown.ip_change_link) : std::nullopt;
}

ProxyRow build_proxy_row(const store::StoredProxy& stored) {
    store::ShownProxy shown;
    shown.id = stored.id;
    shown.name = stored.proxy.name;
    shown.kind = store::proxy_kind(stored.proxy.protocol);
    shown.server = stored.proxy.server;
    shown.port = stored.proxy.port;
    shown.group = stored.group;
    shown.note = stored.note;
    shown.check = stored.check;
    shown.ip_change_link = stored.ip_change_link;
    ProxyRow row;
    fill_proxy_row(row, shown);
    return row;
}

// Like the other entry helpers, this writes a key with its value, so an object must already be
// open in the writer.
void serialize_id_entry(json::Writer& w, std::int64_t id) {
    w.key("id").integer(id);
}

void serialize_kind_entry(json::Writer& w, ProxyKind kind) {
    w.key("kind").string(to_name(kind));
}

void serialize_port_entry(json::Writer& w, std::uint16_t port) {
    w.key("port").uinteger(port);
}

void serialize_entry_opt_bool(json::Writer& w, std::string_view key, std::optional<bool> value) {
    w.key(key).boolean_or_null(value);
}

void serialize_entry_opt_u32(json::Writer& w, std::string_view key, std::optional<std::uint32_t> value) {
    w.key(key).uinteger_or_null(value);
}

void serialize_entry_opt_text(json::Writer& w, std::string_view key,
                              const std::optional<std::string>& value) {
    w.key(key).string_or_null(value);
}

// Keys are written for absent values too, as null, so each row object has the same fourteen keys
// in the same order.
void write_proxy_row(json::Writer& w, const ProxyRow& row) {
    w.begin_object();
    serialize_id_entry(w, row.id);
    w.key("name").string(row.name);
    serialize_kind_entry(w, row.kind);
    w.key("server").string(row.server);
    serialize_port_entry(w, row.port);
    serialize_entry_opt_text(w, "group", row.group);
    serialize_entry_opt_text(w, "note", row.note);
    serialize_entry_opt_bool(w, "alive", row.alive);
    serialize_entry_opt_u32(w, "latencyMs", row.latency_ms);
    serialize_entry_opt_text(w, "exitIp", row.exit_ip);
    serialize_entry_opt_text(w, "countryCode", row.country_code);
    w.key("checkedAt").integer_or_null(row.checked_at);
    w.key("hasIpChangeLink").boolean(row.has_ip_change_link);
    serialize_entry_opt_text(w, "ipChangeHost", row.ip_change_host);
    w.end_object();
}

std::string proxy_row_reply(const ProxyRow& row) {
    json::Writer w;
    write_proxy_row(w, row);
    return std::move(w).str();
}

}  // namespace kavrel::core
