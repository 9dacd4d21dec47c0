// A password of any characters where a pasted line holds its password, in every form a line takes and in
// every place a value is read (a method, each query value, a name, a plugin's options, a YAML or JSON key or
// value), after an "@" of a line whose address stands before it, beside every look-alike of a separator: a
// refused line shows no six of its characters in a row, nor the whole of it standing alone, neither in its
// text nor in what its reason took from the line. The first byte picks the form, the second how the password
// is written (as it comes, shaped as a port, or a common word), the rest is the password. A password that
// holds a host before a port (alone or after the word before it) reads as one to the reader of lines as
// well, and is left out: the line then names another host. After an "@" that follows an address, the word
// before is the user name, and only a password that is a host and a port alone is left out.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/url/link_authority.hpp"

namespace {

// The password stands where "{}" does.
constexpr std::string_view kForms[] = {
    "alice:{}:1.2.3.4:99999",
    "alice:{}:proxyhost:99999",
    "1.2.3.4:99999:alice:{}",
    "alice:{}@1.2.3.4:99999",
    "alice:{}@proxyhost:99999",
    "- alice:{}:proxyhost:99999",
    "\"alice:{}:1.2.3.4:99999\",",
    "alice:{}:1.2.3.4:99999 x=1",
    "alice:{}:proxyhost:99999:",
    "1.2.3.4,99999,alice,{}",
    "alice,{},proxyhost,99999",
    "alice {} 1.2.3.4 99999",
    "[1.2.3.4, 99999, alice, {}]",
    "password: {}",
    "pass = {}",
    "socks5://alice:{}@h.example:99999",
    "http://alice:{}@h.example:0/p?x=1#n",
    "trojan://{}@h.example:99999/p?x=1#n",
    "ss://aes-256-gcm:{}@h.example:99999",
    "'socks5://alice:{}@1.2.3.4:99999'",
    // Every value a link's reader reads: the method, each query value, the name, a plugin's options.
    "ss://{}:hunter2x@h.example:443",
    "ss://aes-256-gcm:pw@h.example:443?type={}",
    "ss://aes-256-gcm:pw@h.example:443?security={}",
    "ss://aes-256-gcm:pw@h.example:443?plugin={}",
    "ss://aes-256-gcm:pw@h.example:99999?plugin=obfs-local;obfs=http;obfs-host={}",
    "hysteria2://x@h.example:443?obfs={}",
    "hysteria2://x@h.example:99999?obfs=salamander&obfs-password={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?type={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?net={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?security={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?plugin={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?type=ws&ed={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?type=ws&ed=9&eh={}",
    "vless://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0@h.example:443?type=httpupgrade&ed={}",
    "tuic://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:pw@h.example:443?congestion_control={}",
    "tuic://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:pw@h.example:443?udp_relay_mode={}",
    "trojan://pw@h.example:99999/p?x=1#{}",
    // A value, and a key, of a YAML or JSON member.
    "- obfs: {}",
    "  obfs-password: {}",
    "{\"type\": \"hysteria2\", \"obfs\": \"{}\"}",
    "- {}: x",
    "{\"{}\": \"x\"}",
    // The address before the "@" and the credentials after it.
    "proxyhost:1080@alice:{}",
    "proxy.example.com:1080@alice:{}",
    "1.2.3.4:1080@alice:{}",
    "proxyhost 1080@alice {}",
    "proxyhost;1080@alice;{}",
    "proxyhost|1080@alice|{}",
    "proxyhost,1080@alice,{}",
    "socks5://proxy.example.com@alice:{}",
    "socks5://proxyhost:1080@alice:{}",
    "http://proxy.example.com:1080@alice:{}",
    "hysteria2://proxy.example.com@alice:{}",
    // The same after another word, the address alone before the "@".
    "note proxy.example.com@alice:{}",
    "note:proxy.example.com@alice:{}",
    "socks5 1.2.3.4@alice {}",
};

// Whether the password follows an "@" that an address stands before.
bool swapped(std::string_view form) {
    auto at = form.find('@');
    return at != std::string_view::npos && at < form.find("{}") &&
           form.find("alice", at) != std::string_view::npos;
}

// Common words a password is: key names, which a line of them must not show.
constexpr std::string_view kCommonWords[] = {"password", "secret", "token", "pass", "user",
                                             "proxy",    "host",   "port",  "key",  "auth"};

// The password as the second byte asks: as it comes, shaped as a port (digits, with a letter, a "-" or a ","
// in it), or a common word.
std::string shaped(std::uint8_t how, std::string_view raw) {
    switch (how % 3) {
        case 1: {
            std::string out;
            for (std::size_t i = 0; i < raw.size() && out.size() < 16; ++i) {
                auto b = static_cast<unsigned char>(raw[i]);
                if (i > 0 && b % 7 == 0)
                    out.push_back("-,"[b % 2]);
                else
                    out.push_back(static_cast<char>('0' + b % 10));
            }
            if (how & 0x80) out.push_back(static_cast<char>('a' + how % 26));
            return out;
        }
        case 2:
            return std::string(
                kCommonWords[raw.empty() ? 0 : static_cast<unsigned char>(raw[0]) % std::size(kCommonWords)]);
        default:
            return std::string(raw);
    }
}

// Signs a list typed with another input method puts where ":", "@", "=" or "." belong.
constexpr std::string_view kLookAlikes[] = {"\uFF1A", "\uFF20", "\uFF1D", "\u2236", "\uFE55", "\uFE6B",
                                            "\uFE66", "\uA789", "\uFF0E", "\u3002", "\u200B"};

// The forms, and each form of user name, password, host and port with every look-alike between them.
const std::vector<std::string>& forms() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out(std::begin(kForms), std::end(kForms));
        for (auto sep : kLookAlikes) {
            auto s = std::string(sep);
            for (std::string_view host : {"1.2.3.4", "h.example"}) {
                out.push_back("alice" + s + "{}" + s + std::string(host) + ":1080");
                out.push_back("alice" + s + "{}" + s + std::string(host) + ":99999");
                out.push_back("alice:{}" + s + std::string(host) + ":1080");
                out.push_back(std::string(host) + ":1080" + s + "alice" + s + "{}");
                out.push_back("socks5://alice" + s + "{}" + s + std::string(host) + ":1080");
            }
        }
        return out;
    }();
    return all;
}

bool separator(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || std::string_view(":@,;|=\"'").find(c) != std::string_view::npos;
}

// Whether the text holds a host followed by a port: "host:port" as a link's authority reads it (blanks of any
// kind around each, an IPv6 address in brackets) or as a plain line does (control characters between
// words), or a host and a port between separators.
bool holds_host_and_port(std::string_view text) {
    for (bool controls : {false, true}) {
        std::string stops = "/@?#,;|=\"'";
        if (controls) {
            for (char c = 1; c < 0x20; ++c)
                if (c != '\t') stops.push_back(c);
            stops.push_back('\0');
            stops.push_back('\x7f');
        }
        const std::string ends = stops + ":";
        for (auto colon = text.find(':'); colon != std::string_view::npos;
             colon = text.find(':', colon + 1)) {
            auto start = text.substr(0, colon).find_last_of(stops);
            start = start == std::string_view::npos ? 0 : start + 1;
            if (colon > 0 && text[colon - 1] == ']') {
                auto open = text.rfind('[', colon);
                if (open != std::string_view::npos) start = open;
            }
            auto end = std::min(text.find_first_of(ends, colon + 1), text.size());
            if (kavrel::url::reads_as_host_port(text.substr(start, end - start))) return true;
        }
    }
    // Words between separators; an IPv6 address in brackets is one.
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < text.size();) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        if (text[i] == '[') {
            auto close = text.find(']', i);
            if (close != std::string_view::npos && kavrel::url::host_like(text.substr(i, close + 1 - i)))
                j = close + 1;
        }
        while (j < text.size() && !separator(text[j])) ++j;
        words.push_back(text.substr(i, j - i));
        i = j;
    }
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        auto port = words[k + 1].substr(0, words[k + 1].find_first_of("/?#"));
        auto last = words[k].find_last_of("/?#");
        auto host = words[k].substr(last == std::string_view::npos ? 0 : last + 1);
        for (auto h : {host, host.substr(0, host.find('[') == 0 ? host.find(']') + 1 : host.size())})
            if (kavrel::url::host_like(h) && kavrel::url::port_like(port)) return true;
    }
    return false;
}

std::string with(std::string_view form, std::string_view password) {
    auto at = form.find("{}");
    return std::string(form.substr(0, at)) + std::string(password) + std::string(form.substr(at + 2));
}

// What a refused line shows of itself: its text, and what its reason took from it (not the product's words
// before it), each mask written as one byte the password does not hold, so that a password made of the
// mask's own signs is not found in it.
std::vector<std::string> shown(const std::string& line) {
    using kavrel::import::ImportLineError;
    auto outcome = kavrel::import::import_text(line, kavrel::import::PlainKind::Http);
    auto refusal = kavrel::import::parse_line(line, kavrel::import::PlainKind::Http);
    if (outcome.failures.size() != 1 || refusal) return {};
    // What the reason took from the line: the value after the program's words, if any.
    const auto& refused = refusal.error();
    const auto& failure = outcome.failures[0];
    std::vector<std::string> out = {failure.text};
    if (refused.value_at() <= refused.payload().size()) {
        auto prefix = refused.text_with_value("");
        if (failure.reason.starts_with(prefix)) out.push_back(failure.reason.substr(prefix.size()));
    }
    for (auto& text : out)
        for (auto at = text.find("***"); at != std::string::npos; at = text.find("***", at))
            text.replace(at, 3, "\x01");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > 64) return 0;
    const auto& all = forms();
    std::string_view form = all[data[0] % all.size()];
    auto written = shaped(data[1], std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
    std::string_view password = written;
    if (password.size() < 4) return 0;
    if (password.find_first_of("\n\r\x01") != std::string_view::npos) return 0;
    // A word of the program's own (a value the reader reads up to a "&" or a blank, or a key's name where
    // the password stands as a key) is shown as one wherever it stands.
    bool key = form.starts_with("- {}") || form.starts_with("{\"{}");
    auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    for (std::size_t i = 0; i < password.size();) {
        auto j = i;
        while (j < password.size() && word_char(password[j])) ++j;
        auto word = password.substr(i, j - i);
        if (j > i && (kavrel::redact::known_value(word) || (key && kavrel::redact::known_key(word))))
            return 0;
        i = std::max(j, i + 1);
    }
    // With the word before it in the form ("alice:"), a password that starts with a port reads as one too.
    auto left = form.substr(0, form.find("{}"));
    auto last = left.find_last_not_of(":@,;|= \"'[");
    auto word = last == std::string_view::npos ? 0 : left.find_last_of(":@,;|= \"'[/", last) + 1;
    if (swapped(form) ? holds_host_and_port(password)
                      : holds_host_and_port(std::string(left.substr(word)) + std::string(password)))
        return 0;
    auto texts = shown(with(form, password));
    // A separator at a run's edge may be the line's own beside the mask, and four characters of it that the
    // form holds too may be the form's own beside it.
    auto around = with(form, "");
    auto forms_own = [&](std::string_view run) {
        for (std::size_t k = 0; k + 4 <= run.size(); ++k)
            if (around.find(run.substr(k, 4)) != std::string::npos) return true;
        return false;
    };
    constexpr std::size_t kRun = 6;
    for (std::size_t i = 0; i + kRun <= password.size(); ++i) {
        auto run = password.substr(i, kRun);
        if (separator(run.front()) || separator(run.back()) || forms_own(run)) continue;
        for (const auto& t : texts)
            if (t.find(run) != std::string::npos) std::abort();
    }
    // The whole password standing alone, where it is a word (signs and blanks alone are the line's own too),
    // unless the form holds it too.
    bool wordlike = std::ranges::all_of(password, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == '+' || c == '_';
    });
    auto alone = [&](const std::string& t, std::size_t at) {
        auto edge = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
        return (at == 0 || !edge(t[at - 1])) &&
               (at + password.size() == t.size() || !edge(t[at + password.size()]));
    };
    if (wordlike && around.find(password) == std::string::npos)
        for (const auto& t : texts)
            for (auto at = t.find(password); at != std::string::npos; at = t.find(password, at + 1))
                if (alone(t, at)) std::abort();
    return 0;
}
