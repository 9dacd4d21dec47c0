// Rule values and bypass lines: what users may type, and the canonical text stored in its place.
#include "kavrel/model/value.hpp"

#include <algorithm>

#include "ip.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/control.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/url/url.hpp"
#include "unicode.hpp"

namespace kavrel::model {

namespace {

// Applied to the trimmed text, to the ASCII form of a domain and to a lower-cased .exe name, since
// the last two can outgrow what was typed.
constexpr std::size_t kMaxValueBytes = 253;
// Counted in code points, while kMaxValueBytes counts bytes. Text of three-byte characters meets
// the byte limit first: 84 of them are 252 bytes, 85 are 255.
constexpr std::size_t kMaxAppChars = 128;
constexpr std::size_t kMaxPackageBytes = 128;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::string_view kAppPunctuation = " ._-+()[]&'!#@,~=";

using Checked = std::expected<std::string_view, ValueError>;

// Trimming, emptiness, length and control characters, shared by every kind of value.
Checked opening_steps(std::string_view text) {
    // The result is a view into the caller's text, so it must be used or copied while that text
    // lives.
    std::string_view t = text::trim(text);
    if (t.empty()) return std::unexpected(ValueError::Empty);
    if (t.size() > kMaxValueBytes) return std::unexpected(ValueError::TooLong);
    auto chars = unicode::decode(t);
    if (!chars) return std::unexpected(ValueError::BadChar);
    for (char32_t c : *chars)
        if (text::is_control(c)) return std::unexpected(ValueError::BadChar);
    return t;
}

bool is_ip_address(std::string_view s) {
    return ip::parse_v4(s) || ip::parse_v6(s);
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Cuts the given characters from the ends only: ".a.b." with "." has b = 1 and a last kept index
// of 3, so the 3 characters "a.b" remain. Text made up of nothing else gives an empty view.
std::string_view trim_chars(std::string_view s, std::string_view chars) {
    auto b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// Upper-case letters are refused, so the name must be lower-cased first, as parse_domain does.
bool label_ok(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '-';
    });
}

// Hands f the pieces between dots until f returns false, empty pieces included: "a..b" gives "a",
// "" and "b", and an empty name gives one empty piece. Refusing empty pieces is up to f.
template <class F>
bool all_labels(std::string_view name, F&& f) {
    std::size_t i = 0;
    while (true) {
        std::size_t dot = name.find('.', i);
        if (!f(name.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i)))
            return false;
        if (dot == std::string_view::npos) return true;
        i = dot + 1;
    }
}

bool ends_with_exe(std::string_view s) {
    return s.ends_with(".exe");
}

// The length in characters and the characters allowed in an application value.
std::optional<ValueError> check_app_chars(std::string_view t) {
    auto chars = unicode::decode(t);
    if (!chars) return ValueError::BadChar;
    if (chars->size() > kMaxAppChars) return ValueError::TooLong;
    // A character that is no letter or number must be in the ASCII list. The c >= 0x80 test comes
    // before the cast to char, which would cut a larger code point to one byte: U+2020 would
    // become 0x20, a space, and pass.
    for (char32_t c : *chars)
        if (!unicode::is_alphanumeric(c) &&
            (c >= 0x80 || kAppPunctuation.find(static_cast<char>(c)) == std::string_view::npos))
            return ValueError::BadChar;
    return std::nullopt;
}

}  // namespace

// The texts are fragments that can follow a prefix, as "quy tắc 1: " does in dev_commands_test,
// which compares some of them byte for byte.
std::string_view to_text(ValueError e) {
    switch (e) {
        case ValueError::Empty:
            return "đang trống";
        case ValueError::TooLong:
            return "quá dài";
        case ValueError::BadChar:
            return "có ký tự không cho phép";
        case ValueError::NotExe:
            return "nhập tên tệp .exe (Windows) hoặc tên gói app (Android), không có đường dẫn (vd. "
                   "chrome.exe, "
                   "com.android.chrome)";
        case ValueError::BadPackage:
            return "tên gói app Android không hợp lệ: các đoạn cách nhau bằng dấu chấm, mỗi đoạn bắt đầu "
                   "bằng chữ "
                   "cái, chỉ gồm chữ / số không dấu và _ (vd. com.android.chrome)";
        case ValueError::BadDomain:
            return "tên miền không hợp lệ (vd. example.com hoặc *.example.com)";
        case ValueError::BadIp:
            return "IP / dải CIDR không hợp lệ (vd. 1.2.3.4, 10.0.0.0/8, 2001:db8::/32)";
        case ValueError::DomainIsIp:
            return "đây là IP, hãy chọn loại IP";
    }
    return "";
}

std::expected<std::string, ValueError> parse_domain(std::string_view text) {
    auto opened = opening_steps(text);
    if (!opened) return std::unexpected(opened.error());
    std::string_view t = *opened;
    // The name is stored without its wildcard, so "*.example.com" and "example.com" give the same
    // target; display_value puts "*." back from the typed text. Just one is removed: in
    // "*.*.a.com" the second "*" later fails label_ok.
    if (t.size() >= 2 && t.starts_with("*.")) t.remove_prefix(2);
    t = trim_chars(t, ".");
    if (t.empty()) return std::unexpected(ValueError::BadDomain);
    if (is_ip_address(t)) return std::unexpected(ValueError::DomainIsIp);
    // An address in brackets, such as "[::1]", gets the hint that it is an IP instead of the plain
    // bad-domain error that label_ok would lead to.
    std::string_view unbracketed = t;
    while (unbracketed.starts_with('[')) unbracketed.remove_prefix(1);
    while (unbracketed.ends_with(']')) unbracketed.remove_suffix(1);
    if (ip::parse_v6(unbracketed)) return std::unexpected(ValueError::DomainIsIp);

    std::string name;
    if (is_ascii(t)) {
        name = text::ascii_lower(t);
    } else {
        auto converted = url::domain_to_ascii(t);
        if (!converted) return std::unexpected(ValueError::BadDomain);
        name = std::move(*converted);
    }
    // Checked again because the ASCII form can be longer than the typed one: "bücher.de" is 10
    // bytes and "xn--bcher-kva.de" is 16.
    if (name.empty() || name.size() > kMaxValueBytes) return std::unexpected(ValueError::BadDomain);
    if (!all_labels(name, label_ok)) return std::unexpected(ValueError::BadDomain);
    // A name whose labels are all digits, such as "1.2.3", is reported as an address. The label_ok
    // pass has to run first, since all_of is true for an empty label.
    if (all_labels(name, [](std::string_view l) { return std::all_of(l.begin(), l.end(), is_ascii_digit); }))
        return std::unexpected(ValueError::DomainIsIp);
    return name;
}

std::expected<IpNet, ValueError> parse_ip(std::string_view text) {
    auto opened = opening_steps(text);
    if (!opened) return std::unexpected(opened.error());
    std::string_view address = *opened;
    std::optional<unsigned> prefix;
    if (auto slash = address.find('/'); slash != std::string_view::npos) {
        std::string_view digits = address.substr(slash + 1);
        address = address.substr(0, slash);
        // At most three digits keep the sum below at 999 or less, so it cannot overflow. Leading
        // zeros pass ("/08" is 8), and a second slash fails the digit test.
        if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
            return std::unexpected(ValueError::BadIp);
        unsigned value = 0;
        for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::unexpected(ValueError::BadIp);
        prefix = value;
    }
    // Brackets come off after the prefix is split, so "[2001:DB8::1]/64" works while "[::1/64]"
    // does not: there the digits would be "64]".
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);

    std::array<std::uint8_t, 16> bytes{};
    IpNet::Family family;
    unsigned full;
    if (auto v4 = ip::parse_v4(address)) {
        std::copy(v4->begin(), v4->end(), bytes.begin());
        family = IpNet::Family::V4;
        full = 32;
    } else if (auto v6 = ip::parse_v6(address)) {
        bytes = *v6;
        family = IpNet::Family::V6;
        full = 128;
    } else {
        return std::unexpected(ValueError::BadIp);
    }
    // No prefix means the whole address, 32 or 128 bits. The limit depends on the family, so /64
    // passes for IPv6 and fails for IPv4. Once it is checked, the cast to eight bits loses
    // nothing.
    unsigned bits = prefix.value_or(full);
    if (bits > full) return std::unexpected(ValueError::BadIp);
    return ip::make_net(family, bytes, static_cast<std::uint8_t>(bits));
}

// At least one dot is needed, so "chrome" is no package. "chrome.exe" does pass here, which is why
// parse_app and app_is_package look at the .exe ending first.
bool is_package_name(std::string_view text) {
    if (text.size() > kMaxPackageBytes || text.find('.') == std::string_view::npos) return false;
    return all_labels(text, [](std::string_view seg) {
        if (seg.empty() || !is_ascii_letter(seg.front())) return false;
        return std::all_of(seg.begin(), seg.end(),
                           [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
    });
}

// On Linux an application is the file name of an executable as the kernel shows it, or an app package name.
// A name ending in ".exe" keeps the Windows rule (lower-cased); a valid package name is a package; anything
// else is a program file name, case kept, since Linux file names are case-sensitive.
std::expected<std::string, ValueError> parse_app(std::string_view text) {
    auto opened = opening_steps(text);
    if (!opened) return std::unexpected(opened.error());
    std::string_view t = *opened;
    // Must come before check_app_chars, which would refuse these three characters as BadChar; this
    // way a typed path gets the message that says no path is wanted.
    if (t.find_first_of("/\\:") != std::string_view::npos) return std::unexpected(ValueError::NotExe);
    if (auto e = check_app_chars(t)) return std::unexpected(*e);

    // The lower-cased copy finds the ending in any case, but is returned only for .exe names:
    // "Chrome.EXE" becomes "chrome.exe", while "Chrome" stays as typed.
    auto lower = unicode::to_lower(t);
    if (!lower) return std::unexpected(ValueError::BadChar);
    if (ends_with_exe(*lower)) {
        std::string_view stem(lower->data(), lower->size() - 4);
        if (trim_chars(stem, " .").empty()) return std::unexpected(ValueError::NotExe);
        // Lower-casing can grow a name or bring in a mark of its own ("İ" gives "i" and U+0307); the stored
        // name must pass these same checks when it is read again.
        if (lower->size() > kMaxValueBytes) return std::unexpected(ValueError::TooLong);
        if (auto e = check_app_chars(*lower)) return std::unexpected(*e);
        return std::move(*lower);
    }
    if (is_package_name(t)) return std::string(t);
    // "." and ".." and the like name no file.
    if (trim_chars(t, " .").empty()) return std::unexpected(ValueError::NotExe);
    return std::string(t);
}

// Needs the text parse_app returned: the ending is compared in lower case only, so a raw
// "Chrome.EXE" would count as a package.
bool app_is_package(std::string_view canonical_app) {
    return !ends_with_exe(canonical_app) && is_package_name(canonical_app);
}

std::expected<Target, ValueError> parse_rule_value(RuleKind kind, std::string_view text) {
    switch (kind) {
        case RuleKind::App: {
            auto r = parse_app(text);
            if (!r) return std::unexpected(r.error());
            return target::App{std::move(*r)};
        }
        case RuleKind::Domain: {
            auto r = parse_domain(text);
            if (!r) return std::unexpected(r.error());
            return target::Domain{std::move(*r)};
        }
        case RuleKind::Ip: {
            auto r = parse_ip(text);
            if (!r) return std::unexpected(r.error());
            return target::Ip{*r};
        }
    }
    return std::unexpected(ValueError::BadChar);
}

std::expected<Target, ValueError> parse_bypass(std::string_view text) {
    auto opened = opening_steps(text);
    if (!opened) return std::unexpected(opened.error());
    std::string_view t = *opened;
    if (text::iequals(t, "<local>")) return target::Local{};
    // A domain label cannot hold a colon or slash, so such text goes to parse_ip, and
    // "example.com/x" is reported as BadIp, not BadDomain.
    if (t.find_first_of(":/") != std::string_view::npos || is_ip_address(t)) {
        auto r = parse_ip(t);
        if (!r) return std::unexpected(r.error());
        return target::Ip{*r};
    }
    auto r = parse_domain(t);
    // DomainIsIp tells the user to pick the IP kind, a choice a bypass line does not have, so
    // "1.2.3" is reported as BadIp instead.
    if (!r) return std::unexpected(r.error() == ValueError::DomainIsIp ? ValueError::BadIp : r.error());
    return target::Domain{std::move(*r)};
}

// The typed text matters only for a domain, whose target no longer knows of the wildcard. A
// 251-byte name can take the prefix (253 in all); one of 252 cannot.
std::string display_value(std::string_view typed, const Target& t) {
    if (const auto* app = std::get_if<target::App>(&t)) return app->name;
    if (const auto* domain = std::get_if<target::Domain>(&t)) {
        // The "*." is for display only; it is left out where it would make the stored text too long to read
        // again.
        if (text::trim(typed).starts_with("*.") && domain->name.size() + 2 <= kMaxValueBytes)
            return "*." + domain->name;
        return domain->name;
    }
    // Written from the network, not from the typed text: "[2001:DB8::1]/64" shows as
    // "2001:db8::/64".
    if (const auto* ip = std::get_if<target::Ip>(&t)) return to_string(ip->net);
    return "<local>";
}

}  // namespace kavrel::model
