/*
 * Holds the checks and helpers that the list actions share. The read_ functions turn JSON into
 * plain values and report errors with a position in the input; the check_ functions then clean
 * those values and return a text for the user. The two stages are separate, so a port of 70000
 * reads without error and is refused later by check_port. form_protocol and plain_credentials
 * convert between form values and the stored protocol in opposite directions. The row loaders
 * expect a store that the caller has already locked.
 */
#include "kavrel/core/list/form.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>

#include <array>
#include <memory>
#include <unordered_set>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/text_clean.hpp"
#include "kavrel/import/common.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/text/utf8.hpp"

namespace kavrel::core {

namespace {

// Places the error at the end of the offending value.
std::unexpected<json::Error> fail_at(json::Error e, const json::Value& v) {
    return std::unexpected(std::move(e.at(v.end)));
}

// read_plain_kind casts the index found here straight to PlainKind, so the order must follow that
// enum.
constexpr std::array<std::string_view, 3> kPlainKinds = {"http", "https", "socks5"};
constexpr std::array<std::string_view, 2> kPlainLineKinds = {"http", "socks5"};
// The position is the case number in read_proxy_form and also the bit in its required mask, so
// reordering the names means changing both.
constexpr std::array<std::string_view, 8> kFormFields = {"name",     "kind",     "server", "port",
                                                         "username", "password", "group",  "note"};

// Returns the index of the matching word. The match is exact, so "HTTP" is refused where "http" is
// accepted.
template <std::size_t N>
std::expected<std::size_t, json::Error> read_word(const json::Value& v,
                                                  const std::array<std::string_view, N>& words) {
    if (!v.is_string()) return fail_at(json::invalid_type(v, "a string"), v);
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == v.text) return i;
    return fail_at(json::unknown_variant(v.text, words), v);
}

}  // namespace

std::expected<std::int64_t, json::Error> read_int(const json::Value& v) {
    if (v.type == json::Type::Int) return v.integer;
    if (v.type == json::Type::Uint) {
        // An unsigned value above the signed maximum would turn negative in the cast:
        // 9223372036854775807 passes, 9223372036854775808 is refused.
        if (v.uinteger > static_cast<std::uint64_t>(INT64_MAX))
            return fail_at(json::invalid_value(v, "i64"), v);
        return static_cast<std::int64_t>(v.uinteger);
    }
    return fail_at(json::invalid_type(v, "i64"), v);
}

std::expected<PlainKind, json::Error> read_plain_kind(const json::Value& v) {
    auto i = read_word(v, kPlainKinds);
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<PlainKind>(*i);
}

std::expected<PlainLineKind, json::Error> read_plain_line_kind(const json::Value& v) {
    auto i = read_word(v, kPlainLineKinds);
    if (!i) return std::unexpected(std::move(i.error()));
    // Mapped by hand, so this list does not depend on the numbering of PlainLineKind.
    return *i == 0 ? PlainLineKind::Http : PlainLineKind::Socks5;
}

std::expected<std::optional<std::string>, json::Error> read_opt_text(const json::Value& v) {
    // Null is a valid answer meaning no text, not an error.
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return fail_at(json::invalid_type(v, "a string"), v);
    return std::optional<std::string>(v.text);
}

// Walks the object in input order and calls read with the index of the name found in names. Bit i
// of required makes names[i] mandatory. The bits are held in 32-bit masks, so names must not have
// more than 32 entries.
std::expected<void, json::Error> read_members(const json::Value& v, std::string_view expecting,
                                              std::span<const std::string_view> names, std::uint32_t required,
                                              const MemberReader& read) {
    if (!v.is_object()) return fail_at(json::invalid_type(v, expecting), v);
    std::uint32_t seen = 0;
    for (const auto& m : v.object) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != m.key) ++i;
        // Unknown members are ignored, whatever their value.
        if (i == names.size()) continue;
        // A repeated known member is an error, so a later value cannot silently replace an earlier
        // one.
        if (seen & (1u << i)) return std::unexpected(std::move(json::duplicate_field(m.key).at(m.key_end)));
        seen |= 1u << i;
        if (auto r = read(i, m.value); !r) return std::unexpected(std::move(r.error().at(m.value.end)));
    }
    // Looks at presence alone: a required member that is null has been seen, and it is up to read
    // to refuse it. If several are missing, the first in names is reported.
    for (std::size_t i = 0; i < names.size(); ++i)
        if ((required & (1u << i)) && !(seen & (1u << i))) return fail_at(json::missing_field(names[i]), v);
    return {};
}

std::expected<ProxyForm, json::Error> read_proxy_form(const json::Value& v) {
    ProxyForm form;
    auto text = [](std::optional<std::string>& out,
                   const json::Value& value) -> std::expected<void, json::Error> {
        auto t = read_opt_text(value);
        if (!t) return std::unexpected(std::move(t.error()));
        out = std::move(*t);
        return {};
    };
    // The mask 0b1110 sets bits 1, 2 and 3, which makes kind, server and port required; name and
    // the four texts after port may be left out.
    auto r = read_members(v, "struct ProxyForm", kFormFields, 0b1110,
                          [&](std::size_t i, const json::Value& value) -> std::expected<void, json::Error> {
                              switch (i) {
                                  case 0:
                                      return text(form.name, value);
                                  case 1: {
                                      auto k = read_plain_kind(value);
                                      if (!k) return std::unexpected(std::move(k.error()));
                                      form.kind = *k;
                                      return {};
                                  }
                                  case 2: {
                                      if (!value.is_string())
                                          return fail_at(json::invalid_type(value, "a string"), value);
                                      form.server = value.text;
                                      return {};
                                  }
                                  case 3: {
                                      auto p = read_int(value);
                                      if (!p) return std::unexpected(std::move(p.error()));
                                      // Kept as a 64-bit number, so an out-of-range port reaches
                                      // check_port instead of failing as a JSON error.
                                      form.port = *p;
                                      return {};
                                  }
                                  case 4:
                                      return text(form.username, value);
                                  case 5:
                                      return text(form.password, value);
                                  case 6:
                                      return text(form.group, value);
                                  default:
                                      return text(form.note, value);
                              }
                          });
    if (!r) return std::unexpected(std::move(r.error()));
    return form;
}

// The limit is in bytes, so accented letters use up more of it than plain ones. The callers here
// trim the username but not the password, where spaces at the ends may belong to it.
std::expected<std::optional<std::string>, std::string> check_text_field(
    const std::optional<std::string>& text, std::string_view label, bool trim) {
    return clean_text_field(text, label, FieldRule{kCredentialMaxBytes, LengthUnit::Bytes, trim, false});
}

std::expected<std::string, std::string> check_server_field(std::string_view server) {
    auto s = import::parse_server(server);
    // A server the rule refuses may be a pasted "user:password@host": the reason shows what an import's
    // reason would show of it, which is none of it.
    if (!s) return std::unexpected(capitalize_first(import::masked_reason(server, s.error())));
    return std::move(*s);
}

std::expected<std::uint16_t, std::string> check_port(std::int64_t port) {
    // 0 and 65536 are both refused, which is what makes the narrowing cast below lossless.
    if (port < 1 || port > 65535) return std::unexpected(std::string(kBadPort));
    return static_cast<std::uint16_t>(port);
}

std::expected<CleanMeta, std::string> check_meta(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& group,
                                                 const std::optional<std::string>& note) {
    CleanMeta out;
    auto n = clean_optional_text(name, kNameMax, kNameLabel, false);
    if (!n) return std::unexpected(std::move(n.error()));
    auto g = clean_optional_text(group, kGroupMax, kGroupLabel, false);
    if (!g) return std::unexpected(std::move(g.error()));
    auto t = clean_optional_text(note, kNoteMax, kNoteLabel, true);
    if (!t) return std::unexpected(std::move(t.error()));
    return CleanMeta{std::move(*n), std::move(*g), std::move(*t)};
}

// Checks name, group, note, username, password, server and port in that order and returns the
// first failure, so the user sees one reason at a time.
std::expected<CleanForm, std::string> check_form(const ProxyForm& form, bool editing) {
    auto meta = check_meta(form.name, form.group, form.note);
    if (!meta) return std::unexpected(std::move(meta.error()));
    // Filled by position, so the order must follow the members of CleanForm; the last four are
    // placeholders until their own checks pass.
    CleanForm out{std::move(meta->name), std::move(meta->group), std::move(meta->note), {}, {}, {}, 0};
    auto user = check_text_field(form.username, kUserLabel, true);
    if (!user) return std::unexpected(std::move(user.error()));
    out.username = std::move(*user);
    auto pass = check_text_field(form.password, kPasswordLabel, false);
    if (!pass) return std::unexpected(std::move(pass.error()));
    out.password = std::move(*pass);
    // While editing, the decision is left to edit_proxy, which also has to weigh the stored
    // password.
    if (!editing && out.password && !out.username) return std::unexpected(std::string(kPasswordNeedsUser));
    auto server = check_server_field(form.server);
    if (!server) return std::unexpected(std::move(server.error()));
    out.server = std::move(*server);
    auto port = check_port(form.port);
    if (!port) return std::unexpected(std::move(port.error()));
    out.port = *port;
    return out;
}

// tls matters for Https alone. Http and Socks5 drop whatever is passed, so changing a proxy to
// Http and back to Https ends with default TLS settings.
model::Protocol form_protocol(PlainKind kind, std::optional<std::string> username,
                              std::optional<std::string> password, model::Boxed<model::Tls> tls) {
    switch (kind) {
        case PlainKind::Http:
            return model::protocol::Http{std::move(username), std::move(password), std::nullopt};
        case PlainKind::Https:
            // The TLS part must be present even when none was given, because its presence is what
            // tells an HTTPS proxy from an HTTP one.
            return model::protocol::Http{std::move(username), std::move(password),
                                         tls ? std::move(tls) : model::Boxed<model::Tls>(model::Tls{})};
        case PlainKind::Socks5:
            // Socks5 is built after the switch, so the function returns a value on each path.
            break;
    }
    return model::protocol::Socks5{std::move(username), std::move(password)};
}

void apply_form_name(model::Proxy& proxy, const std::optional<std::string>& name) {
    proxy.name = name ? *name : model::default_name(proxy);
}

// The copy can be changed without touching the stored proxy. No value means a protocol that the
// plain form cannot describe, and callers use that as their test for it.
std::optional<PlainCredentials> plain_credentials(const model::Protocol& protocol) {
    if (const auto* h = std::get_if<model::protocol::Http>(&protocol))
        return PlainCredentials{h->username, h->password, h->tls};
    if (const auto* s = std::get_if<model::protocol::Socks5>(&protocol))
        return PlainCredentials{s->username, s->password, std::nullopt};
    return std::nullopt;
}

std::string not_found_text(std::int64_t id) {
    return fmt::format(fmt::runtime(kNotFound), id);
}

// A missing row and a duplicate get the list's own wording; other errors keep the store's text.
std::string store_error_text(const store::StoreError& e) {
    if (const auto* n = std::get_if<store::store_error::NotFound>(&e)) return not_found_text(n->id);
    if (const auto* d = std::get_if<store::store_error::Duplicate>(&e))
        return fmt::format(fmt::runtime(kDuplicate), d->name);
    return store::to_text(e);
}

// Folds two outcomes into one error text: the read failing, and the read succeeding with no row
// for the id.
std::expected<store::StoredProxy, std::string> load_proxy_for_edit(store::ProxyStore& store,
                                                                   std::int64_t id) {
    auto row = store.get(id);
    if (!row) return std::unexpected(store_error_text(row.error()));
    if (!*row) return std::unexpected(not_found_text(id));
    return std::move(**row);
}

// Callers run this under the lock they wrote with, so no other change can slip in between the
// write and this read.
std::expected<ProxyRow, std::string> reload_proxy_row(store::ProxyStore& store, std::int64_t id) {
    auto stored = load_proxy_for_edit(store, id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return build_proxy_row(*stored);
}

std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    std::size_t len = 0;
    // Leaves the byte length of the first character in len: 2 for the "đ" of "đã", which becomes
    // "Đã".
    text::next_char(text, len);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    // One character can grow in upper case, as "ß" becomes "SS", hence more room than a single
    // character takes.
    char upper[32];
    int32_t n = U_SUCCESS(status) ? ucasemap_utf8ToUpper(map.get(), upper, sizeof upper, text.data(),
                                                         static_cast<int32_t>(len), &status)
                                  : 0;
    // A failed conversion, including a result too long for the buffer, gives the text back
    // unchanged.
    if (U_FAILURE(status) || n <= 0) return std::string(text);
    return std::string(upper, static_cast<std::size_t>(n)) + std::string(text.substr(len));
}

std::expected<std::vector<std::int64_t>, std::string> check_selection(const std::vector<std::int64_t>& ids) {
    // The limit applies to the list as sent, before repeated ids are removed.
    if (ids.size() > kSelectionMax)
        return std::unexpected(fmt::format(fmt::runtime(kTooManySelected), kSelectionMax));
    std::vector<std::int64_t> out;
    std::unordered_set<std::int64_t> seen;
    // Keeps the first of each id and the order of the rest: 7, 3, 7 becomes 7, 3. Bulk renaming
    // numbers rows by this order, and copying writes its links in it. An empty list passes, so a
    // caller that needs at least one row must test for that.
    for (std::int64_t id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

std::expected<model::Proxy, std::string> parse_single_proxy(std::string_view text, PlainLineKind kind) {
    // Measured before trimming, so spaces around the link count too, and an oversized paste is
    // turned away before it is parsed.
    if (text.size() > kPasteMaxBytes) return std::unexpected(std::string(kPasteTooLong));
    if (text::trim(text).empty()) return std::unexpected(std::string(kPasteEmpty));
    import::ImportOutcome outcome = import::import_text(text, kind);
    // Duplicates are added back in, so the same proxy pasted twice counts as 2 and is refused like
    // two different ones.
    std::uint64_t count = outcome.proxies.size() + outcome.duplicates;
    if (count >= 2) return std::unexpected(fmt::format(fmt::runtime(kPasteMany), count));
    // One good line beside a bad one is still an error, so part of the paste is not dropped
    // without a word.
    if (!outcome.failures.empty()) return std::unexpected(capitalize_first(outcome.failures.front().reason));
    if (outcome.proxies.empty()) return std::unexpected(std::string(kPasteNothing));
    return std::move(outcome.proxies.front());
}

}  // namespace kavrel::core
