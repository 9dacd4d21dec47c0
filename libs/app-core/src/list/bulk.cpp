/*
 * Reads one edit meant for several proxies from JSON, checks it and applies it to the chosen rows.
 * read_bulk_edit fills a BulkEdit, where a part left out stays unset. bulk_edit turns that into a
 * Prepared before it takes the store lock, so a bad value ends the run with no row touched. Under
 * the lock it reads the rows, gathers their updates and hands them to a single update_many call.
 * The IP change link is set last, for the rows whose update succeeded, and a BulkEditReport counts
 * what became of the rest.
 */
#include "kavrel/core/list/bulk.hpp"

#include <array>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/text_clean.hpp"
#include "kavrel/core/url_link.hpp"
#include "kavrel/text/control.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

namespace {

using Status = std::expected<void, json::Error>;

// The position in this list is the case number in read_edit_field, so the two must change
// together.
constexpr std::array<std::string_view, 6> kEditFields = {"kind",  "port",   "credentials",
                                                         "group", "rename", "ipChangeLink"};
constexpr std::array<std::string_view, 2> kLoginFields = {"username", "password"};
constexpr std::array<std::string_view, 1> kValueFields = {"value"};
constexpr std::array<std::string_view, 2> kRenameFields = {"prefix", "start"};

Status read_text(std::optional<std::string>& out, const json::Value& v) {
    auto t = read_opt_text(v);
    if (!t) return std::unexpected(std::move(t.error()));
    out = std::move(*t);
    return {};
}

// A {"value": text or null} object, as the group and the link are ticked.
Status read_value(std::optional<std::optional<std::string>>& out, const json::Value& v,
                  std::string_view expecting) {
    // The outer optional says the part was ticked, the inner one holds its text. Both {"value":
    // null} and {} end as ticked with no text, because no member is required; a group edited this
    // way is cleared.
    std::optional<std::string> value;
    auto r = read_members(v, expecting, kValueFields, 0,
                          [&](std::size_t, const json::Value& m) { return read_text(value, m); });
    if (!r) return r;
    out = std::move(value);
    return {};
}

Status read_edit_field(BulkEdit& e, std::size_t i, const json::Value& v) {
    // A null member counts as left out, so the part stays unticked and the rows keep what they
    // have.
    if (v.is_null()) return {};
    switch (i) {
        case 0: {
            auto k = read_plain_kind(v);
            if (!k) return std::unexpected(std::move(k.error()));
            e.kind = *k;
            return {};
        }
        case 1: {
            auto p = read_int(v);
            if (!p) return std::unexpected(std::move(p.error()));
            e.port = *p;
            return {};
        }
        case 2: {
            BulkCredentials c;
            auto r = read_members(v, "struct BulkCredentials", kLoginFields, 0,
                                  [&](std::size_t j, const json::Value& m) {
                                      // j is the position in kLoginFields: 0 is the username, 1
                                      // the password.
                                      return read_text(j == 0 ? c.username : c.password, m);
                                  });
            if (!r) return r;
            e.credentials = std::move(c);
            return {};
        }
        case 3:
            return read_value(e.group, v, "struct BulkGroup");
        case 4: {
            BulkRename rename;
            auto r = read_members(v, "struct BulkRename", kRenameFields, 0,
                                  [&](std::size_t j, const json::Value& m) -> Status {
                                      // j is the position in kRenameFields. A null prefix is
                                      // refused here, unlike the null texts that read_text
                                      // accepts.
                                      if (j == 0) {
                                          if (!m.is_string())
                                              return std::unexpected(json::invalid_type(m, "a string"));
                                          rename.prefix = m.text;
                                          return {};
                                      }
                                      auto s = read_int(m);
                                      if (!s) return std::unexpected(std::move(s.error()));
                                      rename.start = *s;
                                      return {};
                                  });
            if (!r) return r;
            e.rename = std::move(rename);
            return {};
        }
        // Index 5, ipChangeLink, is the one name left, since read_members passes no index beyond
        // the list it was given.
        default:
            return read_value(e.ip_change_link, v, "struct BulkIpLink");
    }
}

// The edit after its checks, as the walk applies it.
struct Prepared {
    std::optional<BulkCredentials> login;
    std::optional<BulkRename> rename;
    std::optional<std::uint16_t> port;
    // Unset means leave the group alone; set but empty inside means clear it; set with text means
    // store that text. The link below has the same two levels.
    std::optional<std::optional<std::string>> group;
    std::optional<std::optional<std::string>> link;
    std::optional<PlainKind> kind;
};

// The first part that fails its check decides the error text, in the order credentials, rename,
// port, group, link.
std::expected<Prepared, std::string> prepare(const BulkEdit& edit) {
    Prepared p;
    p.kind = edit.kind;
    if (edit.credentials) {
        auto user = check_text_field(edit.credentials->username, kUserLabel, true);
        if (!user) return std::unexpected(std::move(user.error()));
        auto pass = check_text_field(edit.credentials->password, kPasswordLabel, false);
        if (!pass) return std::unexpected(std::move(pass.error()));
        // Tested on the cleaned values, so a username that cleaning reduced to none counts as
        // missing. Credentials with neither part pass, and apply then removes the login from the
        // row.
        if (*pass && !*user) return std::unexpected(std::string(kPasswordNeedsUser));
        p.login = BulkCredentials{std::move(*user), std::move(*pass)};
    }
    if (edit.rename) {
        std::string_view prefix = edit.rename->prefix;
        std::size_t count = 0;
        // next_char moves i past one whole character, so count is in characters and not bytes:
        // "Ổ-" takes 4 bytes but counts as 2 against kPrefixMax.
        for (std::size_t i = 0; i < prefix.size(); ++count) {
            char32_t c = text::next_char(prefix, i);
            if (text::is_control(c)) return std::unexpected(std::string(kPrefixBadChar));
        }
        if (count > kPrefixMax) return std::unexpected(std::string(kPrefixTooLong));
        if (edit.rename->start < 0 || edit.rename->start > kStartMax)
            return std::unexpected(std::string(kBadStart));
        p.rename = edit.rename;
    }
    if (edit.port) {
        auto port = check_port(*edit.port);
        if (!port) return std::unexpected(std::move(port.error()));
        p.port = *port;
    }
    if (edit.group) {
        auto g = clean_optional_text(*edit.group, kGroupMax, kGroupLabel, false);
        if (!g) return std::unexpected(std::move(g.error()));
        p.group = std::move(*g);
    }
    if (edit.ip_change_link) {
        auto link = check_ip_change_link(*edit.ip_change_link);
        if (!link) return std::unexpected(std::move(link.error()));
        p.link = std::move(*link);
    }
    // Looks at whether a part was ticked, not at its value, so an edit that does no more than
    // clear the group is accepted.
    if (!p.kind && !p.port && !p.rename && !p.login && !p.group && !p.link)
        return std::unexpected(std::string(kNothingTicked));
    return p;
}

// The row's proxy with the changes that apply to it; false when none did.
bool apply(const Prepared& p, model::Proxy& proxy, std::size_t position) {
    bool touched = false;
    // Kind and login apply just to HTTP and SOCKS5 rows. For another protocol this block is passed
    // over, and the row can still take the port and the name.
    if (auto login = plain_credentials(proxy.protocol)) {
        // With no kind ticked the row keeps its own: SOCKS5 stays SOCKS5, and an HTTP proxy is
        // Https when it carries TLS settings, Http when it does not.
        PlainKind kind = p.kind ? *p.kind
                         : std::holds_alternative<model::protocol::Socks5>(proxy.protocol)
                             ? PlainKind::Socks5
                             : (login->tls ? PlainKind::Https : PlainKind::Http);
        // Ticking a kind or login counts as a change even when the row already had that value.
        touched = p.kind || p.login;
        if (p.login) {
            // Both parts are replaced together, so a ticked login without a password also drops
            // the stored password.
            login->username = p.login->username;
            login->password = p.login->password;
        }
        // Runs even when neither kind nor login was ticked; the protocol is then rebuilt from its
        // own parts and touched stays false. The old TLS settings survive just when the resulting
        // kind is Https.
        proxy.protocol =
            form_protocol(kind, std::move(login->username), std::move(login->password), login->tls);
    }
    if (p.port) {
        proxy.port = *p.port;
        touched = true;
    }
    if (p.rename) {
        // The number follows the place in the selection: prefix "vn-" and start 5 name the third
        // row (position 2) "vn-7". A row that is missing or fails still uses up its number, so the
        // names can have gaps.
        proxy.name = p.rename->prefix + std::to_string(p.rename->start + static_cast<std::int64_t>(position));
        touched = true;
    }
    return touched;
}

}  // namespace

std::expected<BulkEdit, json::Error> read_bulk_edit(const json::Value& v) {
    BulkEdit e;
    auto r = read_members(v, "struct BulkEdit", kEditFields, 0,
                          [&](std::size_t i, const json::Value& m) { return read_edit_field(e, i, m); });
    if (!r) return std::unexpected(std::move(r.error()));
    return e;
}

std::expected<BulkEditReport, std::string> bulk_edit(AppCore& core, const std::vector<std::int64_t>& ids,
                                                     const BulkEdit& edit) {
    auto selection = check_selection(ids);
    if (!selection) return std::unexpected(std::move(selection.error()));
    auto prepared = prepare(edit);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const Prepared& p = *prepared;

    BulkEditReport report;
    std::vector<store::ProxyUpdate> updates;
    // Held to the end of the function, so the rows read here, their updates and the link step all
    // happen under one lock.
    auto guard = core.store.lock();
    for (std::size_t i = 0; i < selection->size(); ++i) {
        std::int64_t id = (*selection)[i];
        auto row = guard->get(id);
        if (!row) {
            report.errors.push_back({id, store_error_text(row.error())});
            continue;
        }
        if (!*row) {
            report.errors.push_back({id, std::string(kRowNotFound)});
            continue;
        }
        model::Proxy proxy = std::move((*row)->proxy);
        bool touched = apply(p, proxy, i);
        // A ticked group or link concerns the row whatever its protocol. Skipped is therefore left
        // for cases such as a login-only edit on a protocol that has no plain login.
        if (!p.group && !p.link && !touched) {
            ++report.skipped;
            continue;
        }
        store::TextEdit group = store::text_edit::Keep{};
        if (p.group)
            group = *p.group ? store::TextEdit(store::text_edit::Set{**p.group}) : store::text_edit::Clear{};
        // The note is kept, as a bulk edit has no field for it. A row with just the link ticked
        // goes through here too, because the link step below takes its ids from the update
        // outcomes.
        updates.push_back(
            store::ProxyUpdate{id, std::move(proxy), std::move(group), store::text_edit::Keep{}});
    }

    auto outcomes = guard->update_many(updates);
    if (!outcomes) return std::unexpected(store_error_text(outcomes.error()));
    std::vector<std::int64_t> updated;
    for (std::size_t i = 0; i < outcomes->size(); ++i) {
        // Outcomes are matched to updates by index. The selection cannot serve for this, since
        // rows that were skipped or not found have no entry in updates.
        std::int64_t id = updates[i].id;
        const auto& o = (*outcomes)[i];
        if (std::holds_alternative<store::update_outcome::Updated>(o)) {
            ++report.changed;
            updated.push_back(id);
        } else if (std::holds_alternative<store::update_outcome::Duplicate>(o)) {
            // Duplicates are counted but get no entry in errors, and they stay out of updated, so
            // they do not receive the link.
            ++report.duplicates;
        } else if (std::holds_alternative<store::update_outcome::NotFound>(o)) {
            report.errors.push_back({id, std::string(kRowNotFound)});
        } else {
            report.errors.push_back({id, std::get<store::update_outcome::Failed>(o).text});
        }
    }
    if (p.link) {
        auto linked = guard->set_ip_change_link(updated, *p.link);
        if (!linked) return std::unexpected(store_error_text(linked.error()));
    }
    return report;
}

std::string bulk_report_to_json(const BulkEditReport& report) {
    json::Writer w;
    w.begin_object();
    w.key("changed").uinteger(report.changed);
    w.key("skipped").uinteger(report.skipped);
    w.key("duplicates").uinteger(report.duplicates);
    w.key("errors").begin_array();
    // Rows that could not be read come first, then those whose update failed, as bulk_edit
    // appended them.
    for (const auto& e : report.errors) {
        w.begin_object();
        serialize_id_entry(w, e.id);
        w.key("reason").string(e.reason);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
