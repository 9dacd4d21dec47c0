#include "kavrel/redact/line.hpp"

#include <algorithm>

#include "kavrel/redact/mask.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/url/link_authority.hpp"
#include "masking.hpp"
#include "words.hpp"

namespace kavrel::redact {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where a text was cut to a length.
constexpr std::string_view kEllipsis = "…";

// Which rule of mask_line fits a trimmed entry, and the parts of the entry its text is made of.
struct Rule {
    enum Kind { Link, Braced, Key, At, Fields, Whole } kind = Whole;
    std::size_t end = 0;  // Link: where its "://" stands; Key: the key's end; Fields: after the second ':'
    // Link: the user information's "@" (npos without one) and the host and port, as offsets into the
    // entry; the authority's end as the standard reads it from there (signs that close the line included).
    // At: the authority from the last "@".
    std::size_t user_end = npos, host_begin = 0, host_end = 0, authority_end = 0;
    bool host_and_port = false;
};

Rule rule_of(std::string_view entry, bool cut) {
    Rule r;
    if (auto sep = entry.find("://"); sep != npos) {
        r.kind = Rule::Link;
        r.end = sep;
        std::size_t start = sep + 3;
        // Signs after the link that close a quoted or listed line are no part of its port.
        auto link = detail::link_start(entry);
        auto opened = link.sep == sep ? entry.substr(0, link.scheme) : std::string_view();
        auto rest_end = start + detail::closing_start(entry.substr(start), opened);
        auto rest = entry.substr(start, rest_end - start);
        auto a = url::link_authority(rest);
        // Only the start of the line is at hand: what reads as a host past an "@" may be part of user
        // information that runs on past the cut.
        bool standard = a.user_end == npos || a.user_end < rest.find_first_of("/?#");
        if (cut && !(standard && a.host_and_port)) a = {npos, rest.size(), rest.size(), false};
        r.user_end = a.user_end == npos ? npos : start + a.user_end;
        r.host_begin = start + a.host_begin;
        r.host_end = start + a.host_end;
        r.host_and_port = a.host_and_port;
        r.authority_end =
            std::max(r.host_end, std::min(entry.find_first_of("/?#", r.host_begin), entry.size()));
        if (r.host_end == start + rest.size()) r.authority_end = entry.size();
        return r;
    }
    if (entry.find_first_of("\"{") != npos) {
        r.kind = Rule::Braced;
    } else if (auto eq = entry.find('='); eq != npos) {
        r.kind = Rule::Key;
        r.end = text::trim_end(entry.substr(0, eq)).size();
    } else if (auto at = entry.rfind('@'); at != npos) {
        r.kind = Rule::At;
        r.host_begin = at;
        r.host_end = at + link_authority(entry.substr(at)).size();
    } else if (auto first = entry.find(':'); first != npos && entry.find(':', first + 1) != npos) {
        r.kind = Rule::Fields;
        r.end = entry.find(':', first + 1) + 1;
    } else {
        r.end = entry.size();
    }
    return r;
}

// The text cut to kShownChars characters, "…" added when it was longer.
std::string cut_shown(std::string out) {
    auto kept = text::take_chars(out, kShownChars);
    if (kept.size() == out.size()) return out;
    out.resize(kept.size());
    out.append(kEllipsis);
    return out;
}

// Lines that are a section's or a document's mark and nothing else: "[Interface]", "[Peer]", "---", "...".
bool mark_line(std::string_view entry) {
    if (entry == "---" || entry == "...") return true;
    if (entry.size() < 2 || entry.front() != '[' || entry.back() != ']') return false;
    auto name = text::trim(entry.substr(1, entry.size() - 2));
    return text::iequals(name, "Interface") || text::iequals(name, "Peer");
}

// A host and port as it stands ("h.example:443", "[::1]:80"): the host and the port apart, trimmed.
std::pair<std::string_view, std::string_view> host_port_of(std::string_view text) {
    auto close = text.rfind(']');
    auto colon = text.find(':', close == npos ? 0 : close);
    return {text::trim(text.substr(0, colon)), text::trim(text.substr(colon + 1))};
}

// Whether the detail is one of the known texts, or (cut_from characters at least, then "…") the start of
// one: a detail cut to its length by the reader. A shorter start may be a password's, "…" and all.
bool matches(const std::vector<std::string>& known, std::string_view detail, std::size_t cut_from) {
    if (detail.empty()) return false;
    bool cut = detail.ends_with(kEllipsis);
    if (cut) detail.remove_suffix(kEllipsis.size());
    if (cut && text::char_count(detail) < cut_from) return false;
    return std::ranges::any_of(
        known, [&](const std::string& k) { return cut ? k.starts_with(detail) : k == detail; });
}

}  // namespace

std::string mask_line(std::string_view entry) {
    entry = text::trim(entry);
    auto r = rule_of(entry, false);
    std::string out;
    switch (r.kind) {
        case Rule::Link:
            out.assign(entry.substr(0, r.end + 3));
            if (r.user_end != npos) {
                out.append(kMask);
                out.append(entry.substr(r.user_end, r.authority_end - r.user_end));
            } else if (r.host_and_port) {
                out.append(entry.substr(r.host_begin, r.authority_end - r.host_begin));
            } else if (r.end + 3 < entry.size()) {
                out.append(kMask);
            }
            break;
        case Rule::Braced:
            out.assign(kMask);
            break;
        case Rule::Key:
            out.assign(entry.substr(0, r.end));
            out.append(" = ");
            out.append(kMask);
            break;
        case Rule::At:
            out.assign(kMask);
            out.append(entry.substr(r.host_begin, r.host_end - r.host_begin));
            break;
        case Rule::Fields:
            out.assign(entry.substr(0, r.end));
            out.append(kMask);
            break;
        case Rule::Whole:
            out.assign(entry);
            break;
    }
    return cut_shown(std::move(out));
}

ShownLine show_line(std::string_view line, bool cut) {
    auto entry = text::trim(line);
    cut = cut && entry.size() == text::trim_start(line).size();
    ShownLine shown;
    if (mark_line(entry)) {
        shown.text = std::string(entry);
        return shown;
    }
    auto r = rule_of(entry, cut);
    std::string out;
    if (r.kind == Rule::Link) {
        // The words before "://": the scheme where the line starts with it (after a quote or a bracket),
        // and the keys of a line of JSON that holds a link.
        auto words = detail::read_words(entry, r.end, false, false);
        auto link = detail::link_start(entry);
        if (!words.words.empty() && link.sep == r.end && words.words.back().b == link.scheme)
            words.words.back().known = true;
        out = detail::render(words, 0, r.end);
        out.append("://");
        auto host = entry.substr(r.host_begin, r.host_end - r.host_begin);
        auto [name, port] = host_port_of(host);
        bool known = r.host_and_port && !detail::key_like(name);
        if (r.user_end != npos) {
            out.append(kMask);
            out.push_back('@');
        }
        if (known) {
            out.append(name);
            out.push_back(':');
            out.append(port);
            // What closes the line after it stays.
            out.append(entry.substr(r.host_end, r.authority_end - r.host_end));
            shown.hosts.emplace_back(name);
            if (name.starts_with('[')) shown.hosts.emplace_back(name.substr(1, name.size() - 2));
            shown.ports.emplace_back(port);
        } else if (r.user_end != npos || r.end + 3 < entry.size()) {
            out.append(kMask);
        }
    } else if (r.kind == Rule::Braced) {
        out.assign(kMask);
    } else {
        auto words = detail::read_words(entry, entry.size(), cut);
        for (auto h : words.hosts) {
            shown.hosts.emplace_back(h);
            if (h.starts_with('[')) shown.hosts.emplace_back(h.substr(1, h.size() - 2));
        }
        for (auto p : words.ports) shown.ports.emplace_back(p);
        switch (r.kind) {
            case Rule::Key:
                out = detail::render(words, 0, r.end);
                out.append(" = ");
                out.append(kMask);
                break;
            case Rule::At:
                // The "@" is the rule's own.
                out.assign(kMask);
                out.push_back('@');
                out.append(detail::render(words, r.host_begin + 1, r.host_end));
                break;
            case Rule::Fields:
                out = detail::render(words, 0, r.end, true);
                out.append(kMask);
                break;
            default:
                out = detail::render(words, 0, entry.size());
                break;
        }
    }
    shown.text = cut_shown(std::move(out));
    return shown;
}

bool shows_port(const ShownLine& line, std::string_view detail) {
    // No port is long enough to be cut.
    return matches(line.ports, detail, std::string_view::npos);
}

bool shows_host(const ShownLine& line, std::string_view detail) {
    constexpr std::size_t kLongStart = 32;
    return matches(line.hosts, detail, kLongStart);
}

std::string mask_key_runs(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (detail::separator_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !detail::separator_char(text[j])) ++j;
        if (detail::key_like(text.substr(i, j - i))) {
            out.append(text.substr(pos, i - pos));
            out.append(kMask);
            pos = j;
        }
        i = j;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace kavrel::redact
