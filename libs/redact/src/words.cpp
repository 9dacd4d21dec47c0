#include "words.hpp"

#include <algorithm>
#include <unordered_set>

#include "kavrel/redact/mask.hpp"
#include "kavrel/redact/vouch.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/url/link_authority.hpp"

namespace kavrel::redact::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool blank(char c) {
    return c == ' ' || c == '\t';
}
bool quote(char c) {
    return c == '"' || c == '\'';
}
// The signs a line's fields are joined by.
bool field_sign(char c) {
    return std::string_view(":@,;|=").find(c) != npos;
}

// Keys whose values are secrets, and keys whose values are not, in links' queries, JSON, YAML, INI and
// WireGuard text; compared in lower case with "-" and "_" dropped.
constexpr std::string_view kSecretKeys =
    " password passwd pass pwd auth authstr token uuid id user username privatekey privkey presharedkey "
    "psk publickey peerpublickey pbk secret key obfs obfspassword obfsparam pluginopts shortid sid ";
constexpr std::string_view kPlainKeys =
    " name type server serverport port ports host hostname address endpoint proxy proxies network net tls "
    "sni servername cipher method alterid aid tag plugin mtu dns allowedips persistentkeepalive reserved "
    "udp alpn fingerprint fp clientfingerprint flow encryption security scy path up down upmbps "
    "downmbps congestioncontroller congestioncontrol udprelaymode version skipcertverify insecure mode "
    "ip ipv6 listenport ";

// The program's own words for the values of settings.
constexpr std::string_view kKnownValues =
    " ss shadowsocks ssr vmess vless trojan hysteria hysteria2 hy2 tuic http https socks socks4 socks4a "
    "socks5 socks5h "
    "wireguard wg snell juicity anytls naive direct block selector urltest dns "
    // The kinds other writers know and the program refuses: a refusal names them.
    "ssh shadowtls tor mieru reject relay select url-test fallback load-balance "
    "tcp raw udp ws websocket grpc gun h2 httpupgrade quic kcp mkcp xhttp splithttp none auto zero tls xtls "
    "reality true false salamander obfs-local simple-obfs v2ray-plugin xray-plugin kcptun shadow-tls bbr "
    "cubic new_reno reno "
    "native rc4-md5 xchacha20 aes-128-gcm aes-192-gcm aes-256-gcm aes-128-ctr aes-192-ctr aes-256-ctr "
    "aes-128-cfb aes-192-cfb aes-256-cfb chacha20-ietf chacha20-ietf-poly1305 chacha20-poly1305 "
    "xchacha20-ietf-poly1305 2022-blake3-aes-128-gcm 2022-blake3-aes-256-gcm 2022-blake3-chacha20-poly1305 "
    "xtls-rprx-vision chrome firefox safari ios android edge random randomized "
    // Shadowsocks ciphers other writers know and the program refuses: a refusal names them.
    "rc4 rc4-md5-6 salsa20 xsalsa20 chacha20 chacha8-ietf-poly1305 "
    "xchacha8-ietf-poly1305 bf-cfb cast5-cfb des-cfb idea-cfb rc2-cfb seed-cfb camellia-128-cfb "
    "camellia-192-cfb camellia-256-cfb camellia-128-cfb8 camellia-192-cfb8 camellia-256-cfb8 aes-128-cfb8 "
    "aes-192-cfb8 aes-256-cfb8 aes-128-cfb1 aes-192-cfb1 aes-256-cfb1 aes-128-ofb aes-192-ofb aes-256-ofb "
    "aes-128-ccm aes-256-ccm aes-128-gcm-siv aes-256-gcm-siv aes-128-ocb-taglen128 aes-256-ocb-taglen128 "
    "sm4-gcm sm4-ccm sm4-ctr sm4-cfb sm4-ofb rabbit128-poly1305 aegis-128l aegis-256 "
    "2022-blake3-aes-192-gcm 2022-blake3-chacha8-poly1305 ";

enum class KeyKind { None, Secret, Plain };

// The names of a list written as words between blanks.
std::unordered_set<std::string_view> names(std::string_view list) {
    std::unordered_set<std::string_view> out;
    for (std::size_t i = 0; i < list.size();) {
        auto end = std::min(list.find(' ', i), list.size());
        if (end > i) out.insert(list.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

KeyKind key_kind(std::string_view word) {
    static const auto secret_keys = names(kSecretKeys), plain_keys = names(kPlainKeys);
    if (word.size() > 32) return KeyKind::None;
    auto k = key_name(word);
    if (secret_keys.contains(k)) return KeyKind::Secret;
    if (plain_keys.contains(k)) return KeyKind::Plain;
    return KeyKind::None;
}

// The signs after a word that make it a key: a quote that closes its name, blanks, then "=", or ":" before
// a blank, a quote or the end of the line.
bool key_signs(std::string_view run, bool at_end) {
    std::size_t i = 0;
    if (i < run.size() && quote(run[i])) ++i;
    while (i < run.size() && blank(run[i])) ++i;
    if (i == run.size()) return false;
    if (run[i] == '=') return true;
    if (run[i] != ':') return false;
    ++i;
    if (i == run.size()) return at_end;
    return blank(run[i]) || quote(run[i]);
}

// Signs between words that only separate them: one of the signs fields are joined by, with at most a
// quotation mark and a blank on either side of it, or one blank alone. What else stands between two
// words may be a secret of signs, or end in one.
bool plain_signs(std::string_view run) {
    auto sign = std::ranges::find_if(run, field_sign);
    if (sign == run.end()) return run.size() == 1 && blank(run[0]);
    auto side = [](std::string_view s) {
        return s.size() <= 2 && std::ranges::count_if(s, quote) <= 1 &&
               std::ranges::count_if(s, blank) <= 1 &&
               std::ranges::all_of(s, [](char c) { return quote(c) || blank(c); });
    };
    auto at = static_cast<std::size_t>(sign - run.begin());
    return side(run.substr(0, at)) && side(run.substr(at + 1));
}

// The sign a plain run of signs separates by: its field sign, else a blank.
char sign_of(std::string_view run) {
    for (char c : run)
        if (field_sign(c)) return c;
    return ' ';
}

bool uuid_at(std::string_view s, std::size_t at) {
    if (at + 36 > s.size()) return false;
    for (std::size_t m = 0; m < 36; ++m) {
        char c = s[at + m];
        bool ok = (m == 8 || m == 13 || m == 18 || m == 23) ? c == '-' : text::hex_digit_value(c) >= 0;
        if (!ok) return false;
    }
    return true;
}

bool key_letter(char c) {
    return alpha(c) || digit(c) || c == '+' || c == '/' || c == '=' || c == '-' || c == '_';
}

// Where an IPv6 address in brackets that starts at line[i] ends, or npos. An address with its zone is
// short: the "]" is looked for only that far, so that a line of "[" costs no more than its length.
std::size_t address_end(std::string_view line, std::size_t i, std::size_t end) {
    constexpr std::size_t kLongest = 64;
    if (line[i] != '[') return npos;
    auto close = line.substr(0, std::min(end, i + kLongest)).find(']', i);
    if (close == npos || !url::host_like(line.substr(i, close + 1 - i))) return npos;
    // An address ends at a separator: "[0]cici" is no address.
    if (close + 1 < end && !separator_char(line[close + 1])) return npos;
    return close + 1;
}

// The word's end: an IPv6 address in brackets is one word, its ":" included.
std::size_t word_end(std::string_view line, std::size_t i, std::size_t end) {
    if (auto close = address_end(line, i, end); close != npos) return close;
    while (i < end && !separator_char(line[i])) ++i;
    return i;
}

}  // namespace

std::string key_name(std::string_view word) {
    std::string k;
    for (char c : word)
        if (c != '-' && c != '_') k.push_back(text::ascii_lower(c));
    return k;
}

bool separator_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || field_sign(c) || quote(c);
}

std::size_t closing_start(std::string_view text, std::string_view opened) {
    auto e = text.size();
    if (opened.empty()) return e;
    // One "," or ";" that ends a list's item, then the signs that close the opened ones, last first.
    if (e > 0 && (text[e - 1] == ',' || text[e - 1] == ';')) --e;
    static constexpr std::string_view kOpen = "\"'([{<", kClose = "\"')]}>";
    for (std::size_t k = 0; k < opened.size() && e > 0 && text[e - 1] == kClose[kOpen.find(opened[k])]; ++k)
        --e;
    return e;
}

bool key_like(std::string_view word) {
    for (std::size_t i = 0; i + 36 <= word.size(); ++i)
        if (word[i + 8] == '-' && uuid_at(word, i)) return true;
    // Runs of a key's letters: long, with letters and digits, no dot; words of lower-case letters joined by
    // "-" are a host's name ("frankfurt-premium-server-01").
    for (std::size_t i = 0; i < word.size();) {
        if (!key_letter(word[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < word.size() && key_letter(word[j])) ++j;
        auto run = word.substr(i, j - i);
        bool dotted = (i > 0 && word[i - 1] == '.') || (j < word.size() && word[j] == '.');
        bool name = run.find('-') != npos && std::ranges::all_of(run, [](char c) {
                        return (c >= 'a' && c <= 'z') || digit(c) || c == '-';
                    });
        if (run.size() >= 24 && !dotted && !name && std::ranges::any_of(run, digit) &&
            std::ranges::any_of(run, alpha))
            return true;
        i = j;
    }
    return false;
}

Words read_words(std::string_view line, std::size_t end, bool cut, Span server, Span port, bool keyed) {
    Words w;
    w.line = line;
    end = std::min(end, line.size());
    // What opens the line: blanks, up to two quotes or brackets and a list's mark; and what closes the ones
    // it opened. More of them are a word's own: a password may start with them.
    constexpr std::size_t kOpening = 2;
    std::size_t b = 0;
    std::string opened;
    bool marked = false;
    std::size_t blanks = 0;  // since the last sign that opens
    while (b < end) {
        char c = line[b];
        bool address = address_end(line, b, end) != npos;  // "[2001:db8::1]" is a host
        // Signs that open stand together: one further apart belongs to the text ("-\t\t(\t\t(x").
        bool apart = (marked || !opened.empty()) && blanks > 1;
        if (blank(c)) {
            ++b;
            ++blanks;
        } else if (apart) {
            break;
        } else if (std::string_view("\"'([{<").find(c) != npos && !address && opened.size() < kOpening) {
            opened.push_back(c);
            ++b;
            blanks = 0;
        } else if (std::string_view("-*+").find(c) != npos && b + 1 < end && blank(line[b + 1]) && !marked &&
                   opened.empty()) {
            marked = true;
            b += 2;
            blanks = 1;
        } else {
            break;
        }
    }
    // Only the line's own end closes what it opened: the signs before a link's "://" are no closing.
    std::size_t e = end < line.size() ? end : b + closing_start(line.substr(b, end - b), opened);
    w.body_begin = b;
    w.body_end = e;
    // The words, counted first: a vector grown as they come holds up to twice what they take.
    auto each_word = [&](auto&& take) {
        for (std::size_t i = b; i < e;) {
            if (separator_char(line[i])) {
                ++i;
                continue;
            }
            auto j = word_end(line, i, e);
            take(i, j);
            i = j;
        }
    };
    std::size_t count = 0;
    each_word([&](std::size_t, std::size_t) { ++count; });
    w.words.reserve(count);
    each_word([&](std::size_t i, std::size_t j) {
        w.words.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
    });
    w.known.assign(count, false);
    w.joined_to_next.assign(count, false);
    auto& words = w.words;
    auto text = [&](std::size_t k) { return line.substr(words[k].b, words[k].e - words[k].b); };
    // The signs after word k, up to the next word or the end of the body.
    auto run_after = [&](std::size_t k) {
        std::size_t to = k + 1 < words.size() ? words[k + 1].b : e;
        return line.substr(words[k].e, to - words[k].e);
    };
    // The end of a cut line may be the start of a longer word: that word is never known.
    std::size_t usable = words.size();
    if (cut && usable > 0 && words.back().e == line.size()) --usable;
    std::vector<bool> secret(words.size(), false);  // part of a secret value
    // Keys and their values, left to right; a secret value is passed over whole, so each part of the line
    // is read once however many keys it holds. A key starts the line (YAML, INI), or a member of a JSON
    // object after ","; a name elsewhere may be part of a password.
    bool object = opened.find('{') != npos;
    auto key_place = [&](std::size_t k) {
        if (k == 0) return true;
        auto before = line.substr(words[k - 1].e, words[k].b - words[k - 1].e);
        return object && !before.empty() && quote(before.back()) && before.find(',') != npos;
    };
    for (std::size_t k = 0; k < usable; ++k) {
        auto run = run_after(k);
        bool last = k + 1 == words.size();
        if (!key_place(k) || !key_signs(run, last && words[k].e + run.size() == e)) continue;
        auto kind = key_kind(text(k));
        if (kind == KeyKind::None) continue;
        w.known[k] = true;
        if (last) break;
        std::size_t next = k + 1;
        if (kind == KeyKind::Plain) {
            // Its value is shown when it is one plain word: what follows it ends the value.
            bool whole = next + 1 == words.size();
            if (!whole) {
                auto after = run_after(next);
                whole = !after.empty() && (quote(after[0]) || after[0] == ',' || after[0] == ';' ||
                                           (after == " " && line[words[next + 1].b] == '#'));
            }
            // The reader of a keyed document vouches for the values of some plain keys where they are what
            // the key says: a port of digits, a type the program knows, an address; and for a proxy's label.
            auto kind = keyed ? vouched_key(text(k)) : std::nullopt;
            bool vouched = keyed && !key_like(text(next)) &&
                           ((kind && vouches(*kind, text(next))) || label(text(k), text(next)));
            if (whole && next < usable && (vouched || known_value(text(next)))) w.known[next] = true;
            continue;
        }
        // A secret value: in a JSON object up to the quotation mark that closes it, else to the end of the
        // line (a quotation mark, or what looks like a comment, may be part of it); all of it one mask.
        std::size_t value_end = e;
        if (object && quote(run.back())) {
            std::size_t i = words[next].b;
            while (i < e && line[i] != run.back()) i += line[i] == '\\' ? 2 : 1;
            value_end = std::min(i, e);
        }
        std::size_t m = next;
        secret[m] = true;
        while (m + 1 < words.size() && words[m + 1].b < value_end) {
            w.joined_to_next[m] = true;
            secret[++m] = true;
        }
        w.value_ends.emplace_back(m, value_end);
        k = m;
    }
    // The server and the port the reader took, where they stand as words of their own; a port may have a
    // query, a path or a name after it ("1?x").
    std::size_t server_word = npos;
    for (std::size_t k = 0; k < usable; ++k) {
        const auto& word = words[k];
        if (w.known[k] || secret[k]) continue;
        bool bracketed = word.e - word.b == server.end - server.begin + 2 && line[word.b] == '[';
        if (server.given() && word.b + (bracketed ? 1 : 0) == server.begin &&
            word.e - (bracketed ? 1 : 0) == server.end) {
            w.known[k] = w.server_known = true;
            server_word = k;
        } else if (port.given() && word.b == port.begin &&
                   (k + 1 == words.size() || words[k + 1].b >= port.end) &&
                   (port.end >= word.e || std::string_view("/?#").find(line[port.end]) != npos)) {
            // What the port holds after its word ("99999',") is signs, shown as such; a query, a path or a
            // name after it ("1?x") is no part of it.
            w.known[k] = w.port_known = true;
            w.port_word = k;
            w.port_end = std::min<std::size_t>(port.end, word.e);
            if (server_word != npos && server_word + 1 == k) w.separator = sign_of(run_after(server_word));
        }
    }
    return w;
}

std::string render(const Words& w, std::size_t b, std::size_t e, bool mask_after) {
    const auto line = w.line;
    std::string out;
    bool masked = false;  // what was written last is a mask
    auto separates = [&](char c) { return c == w.separator || (blank(c) && blank(w.separator)); };
    // The signs between two places: what opens or closes the line as it stands, the signs between words as
    // they stand when plain. A run of more signs may be a secret made of them: it is masked, and only the
    // line's separator at its ends stays.
    auto signs = [&](std::size_t from, std::size_t to, bool word_after) {
        auto open_end = std::clamp(w.body_begin, from, to);
        out.append(line.substr(from, open_end - from));
        auto close_begin = std::clamp(w.body_end, open_end, to);
        auto run = line.substr(open_end, close_begin - open_end);
        if (run.empty() || plain_signs(run)) {
            out.append(run);
        } else {
            bool lead = separates(run.front()), trail = word_after && run.size() > 1 && separates(run.back());
            if (lead) out.push_back(run.front());
            if (lead || !masked) out.append(kMask);
            if (trail) out.push_back(run.back());
            masked = !trail;
        }
        out.append(line.substr(close_begin, to - close_begin));
    };
    std::size_t pos = b;
    bool joined = false;  // the last word is one secret with the next
    auto value_end = w.value_ends.begin();
    for (std::size_t k = 0; k < w.words.size(); ++k) {
        const std::size_t word_b = w.words[k].b, word_e = w.words[k].e;
        while (value_end != w.value_ends.end() && value_end->first < k) ++value_end;
        if (word_e <= pos) continue;
        if (word_b >= e) break;
        const bool known = w.known[k];
        const std::size_t known_end = k == w.port_word ? w.port_end : word_e;
        auto from = std::max(word_b, pos), to = std::min(word_e, e);
        auto run = line.substr(pos, from - pos);
        bool apart = plain_signs(run) && separates(sign_of(run));
        if (known || !masked || (!joined && apart)) {
            signs(pos, from, true);
            if (known) {
                auto shown = std::min(to, known_end);
                out.append(line.substr(from, shown - from));
                // A port's query, path or name: its sign stays, the rest is masked.
                if (shown < to) out.push_back(line[shown]);
                if (shown + 1 < to) out.append(kMask);
            } else if (!masked || !out.ends_with(kMask)) {
                out.append(kMask);
            }
        }
        masked = !known || known_end + 1 < to;
        joined = w.joined_to_next[k];
        // The signs of a secret value after its last word go with it.
        const std::size_t value_stop =
            value_end != w.value_ends.end() && value_end->first == k ? value_end->second : 0;
        pos = value_stop > to ? std::min(value_stop, e) : to;
    }
    // Signs after a masked word at the end go with it, unless the text goes on with a mask of its own.
    if (masked && !mask_after) pos = std::max(pos, std::min(w.body_end, e));
    signs(pos, std::max(pos, e), mask_after);
    return out;
}

}  // namespace kavrel::redact::detail

namespace kavrel::redact {

bool known_value(std::string_view value) {
    static const auto values = detail::names(detail::kKnownValues);
    if (value.size() > 32) return false;
    return values.contains(text::ascii_lower(value));
}

bool known_key(std::string_view word) {
    return detail::key_kind(word) != detail::KeyKind::None;
}

}  // namespace kavrel::redact
