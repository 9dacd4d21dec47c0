#include "kavrel/redact/redact.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "kavrel/json/writer.hpp"
#include "kavrel/model/percent.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/base64.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"
#include "masking.hpp"
#include "secret_fields.hpp"
#include "spellings.hpp"
#include "split_base64.hpp"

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

constexpr text::Base64Form kBase64Forms[] = {text::kBase64Standard, text::kBase64StandardUnpadded,
                                             text::kBase64Url, text::kBase64UrlUnpadded};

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

// The key's bytes as hex (both cases) and as Base64 in every variant, or nothing when it is not Base64. A
// key of any length counts: a short one is still the user's secret, and masking a few stray characters of
// an error text costs less than showing it.
std::vector<std::string> byte_forms(const std::string& key) {
    std::optional<std::string> decoded;
    for (auto form : kBase64Forms)
        if ((decoded = text::decode_base64(key, form))) break;
    if (!decoded || decoded->empty()) return {};
    std::vector<std::string> out = {text::to_hex(*decoded), text::to_hex(*decoded, text::HexCase::upper)};
    for (auto form : kBase64Forms) out.push_back(text::encode_base64(*decoded, form));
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

// Every secret as written plainly, percent-encoded and JSON-escaped. Each secret's forms follow it, so one
// pass masks them in the same order as a pass per secret would, without copying the text once per secret.
std::vector<std::string> written_forms(const std::vector<std::string>& secrets) {
    std::vector<std::string> forms;
    forms.reserve(secrets.size() * 3);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        forms.push_back(secret);
        if (auto percent = model::percent_encode(secret); percent != secret)
            forms.push_back(std::move(percent));
        if (auto escaped = json_form(secret); escaped != secret) forms.push_back(std::move(escaped));
    }
    return forms;
}

// A secret's few forms, each once (padding and the end of a group make several the same).
void add_new(std::vector<std::string>& out, std::string s) {
    if (std::ranges::find(out, s) == out.end()) out.push_back(std::move(s));
}

// The Base64 of a secret that stands `offset` bytes after the start of a group of three inside a longer
// text, in each variant: the characters that take bits from the bytes before it are cut, and with them, for
// where more bytes follow, the last one that takes bits from those. A secret of kWordFloor bytes keeps at
// least kWordFloor characters this way.
void add_base64_at(std::vector<std::string>& out, const std::string& secret, std::size_t offset) {
    const std::size_t first = (8 * offset + 5) / 6, inner_end = 8 * (offset + secret.size()) / 6;
    for (auto form : kBase64Forms) {
        auto encoded = text::encode_base64(std::string(offset, '\0') + secret, form);
        add_new(out, encoded.substr(first));  // the text ends with the secret
        add_new(out, encoded.substr(first, inner_end - first));
    }
}

// The Base64 of each secret that is not short: the engine and the HTTP client write a password, or a
// "user:password" pair, that way (in Basic credentials, a URL's user information, a protocol's own headers).
// The secret may be the whole text, follow a ":" alone (Basic credentials with no user) or stand at any
// offset after other bytes (after a user name of any length) or before them.
std::vector<std::string> base64_forms(const std::vector<std::string>& secrets) {
    std::vector<std::string> out;
    for (const auto& secret : secrets) {
        if (is_short(secret)) continue;
        std::vector<std::string> forms;
        for (auto form : kBase64Forms) add_new(forms, text::encode_base64(":" + secret, form));
        for (std::size_t offset = 0; offset < 3; ++offset) add_base64_at(forms, secret, offset);
        std::ranges::move(forms, std::back_inserter(out));
    }
    return out;
}

// The hex of each secret's text in both letter cases (a Go program's %x and %X), long or short as the
// secret is: the hex of a short one stands alone where it is a credential.
void add_hex(std::vector<std::string>& longer, std::vector<std::string>& shorter,
             const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        auto& out = is_short(secret) ? shorter : longer;
        for (auto letters : {text::HexCase::lower, text::HexCase::upper})
            out.push_back(text::to_hex(secret, letters));
    }
}

// Long secrets of hex digits and "-" only, with a letter among them, lower-cased.
std::vector<std::string> caseless_forms(const std::vector<std::string>& secrets) {
    std::vector<std::string> out;
    for (const auto& secret : secrets) {
        bool hex =
            std::ranges::all_of(secret, [](char c) { return c == '-' || text::hex_digit_value(c) >= 0; });
        bool letter = std::ranges::any_of(secret, [](char c) { return text::hex_digit_value(c) >= 10; });
        if (hex && letter && secret.size() >= kWordFloor) add_new(out, text::ascii_lower(secret));
    }
    return out;
}

// The texts split at kWordFloor characters, each part in list order.
Forms split_forms(const std::vector<std::string>& texts) {
    Forms out{by_length(texts, false), by_length(texts, true)};
    out.blank =
        std::ranges::any_of(texts, [](const std::string& s) { return s.find(' ') != std::string::npos; });
    return out;
}

// Each written form of a long secret wherever it occurs, each of a short one where it stands alone.
void mask_written(std::string& text, const Forms& written) {
    mask_each_in(text, written.longer);
    mask_alone_in(text, written.shorter);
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

PreparedSecrets::PreparedSecrets(const std::vector<std::string>& secrets) : none(secrets.empty()) {
    if (none) return;
    base64 = base64_forms(secrets);
    std::vector<std::string> longer = secrets, shorter;
    std::ranges::copy(base64, std::back_inserter(longer));
    add_hex(longer, shorter, secrets);
    spelled = split_forms(longest_first(std::move(longer)));
    std::ranges::move(spelled.shorter, std::back_inserter(shorter));
    spelled.shorter = longest_first(std::move(shorter));
    written.longer = written_forms(spelled.longer);
    written.shorter = written_forms(spelled.shorter);
    // A short secret's start at the cut says little, and would take a letter of any word ending there.
    cut = split_forms(by_length(secrets, false));
    cut_written = written_forms(cut.longer);
    caseless = caseless_forms(secrets);
    std::ranges::sort(base64);
    base64.erase(std::unique(base64.begin(), base64.end()), base64.end());
    for (const auto& form : base64) base64_reach = std::max(base64_reach, form.size());
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    return redact(text, PreparedSecrets(secrets));
}

std::string redact(std::string_view text, const PreparedSecrets& secrets) {
    if (secrets.none) return std::string(text);
    std::string out(text);
    // Before the other forms: a shorter secret found first inside a UUID written in capitals would keep the
    // rest of it from being found.
    mask_caseless_in(out, secrets.caseless);
    mask_written(out, secrets.written);
    out = detail::mask_spellings(std::move(out), secrets.spelled);
    return detail::mask_line_breaks(std::move(out), secrets);
}

std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const std::vector<std::string>& secrets, Urls urls) {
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

std::string redact_head(std::string_view text, const std::vector<std::string>& secrets) {
    return redact_head(text, PreparedSecrets(secrets));
}

std::string redact_head(std::string_view text, const PreparedSecrets& secrets) {
    if (secrets.none) return std::string(text);
    auto out = redact(text, secrets);
    auto start = std::min(out.size() - cut_secret_length(out, secrets.cut_written),
                          detail::cut_spelling_start(out, secrets.cut));
    if (start < out.size()) {
        out.resize(start);
        out.append(kMask);
    }
    return out;
}

std::string redact_with_urls(std::string_view text, const std::vector<std::string>& secrets) {
    return mask_url_userinfo(redact(text, secrets));
}

}  // namespace kavrel::redact
