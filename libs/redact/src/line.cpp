#include "kavrel/redact/line.hpp"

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

// Which rule gives the shape of a line that is no link, and the parts of the line it is made of.
struct Rule {
    enum Kind { Braced, Key, At, Fields, Whole } kind = Whole;
    std::size_t end = 0;  // Key: the key's end; Fields: after the second ':'
    // At: the authority from the last "@".
    std::size_t host_begin = 0, host_end = 0;
};

// Where an IPv6 address in brackets that starts the entry ends, its ":" no separator of fields; else 0.
std::size_t address_end(std::string_view entry) {
    auto close = entry.find(']');
    return entry.starts_with('[') && close != npos ? close + 1 : 0;
}

Rule rule_of(std::string_view entry) {
    Rule r;
    if (entry.find_first_of("\"{") != npos) {
        r.kind = Rule::Braced;
    } else if (auto eq = entry.find('='); eq != npos) {
        r.kind = Rule::Key;
        r.end = text::trim_end(entry.substr(0, eq)).size();
    } else if (auto at = entry.rfind('@'); at != npos) {
        r.kind = Rule::At;
        r.host_begin = at;
        r.host_end = at + link_authority(entry.substr(at)).size();
    } else if (auto first = entry.find(':', address_end(entry));
               first != npos && entry.find(':', first + 1) != npos) {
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
    out.append(text::kEllipsis);
    return out;
}

// Lines that are a section's or a document's mark and nothing else: "[Interface]", "[Peer]", "---", "...".
bool mark_line(std::string_view entry) {
    if (entry == "---" || entry == "...") return true;
    if (entry.size() < 2 || entry.front() != '[' || entry.back() != ']') return false;
    auto name = text::trim(entry.substr(1, entry.size() - 2));
    return text::iequals(name, "Interface") || text::iequals(name, "Peer");
}

// The span moved to offsets into a part of the line that starts at `offset` and is `size` bytes long; none
// where it does not lie inside it.
Span within(Span span, std::size_t offset, std::size_t size) {
    if (!span.given() || span.begin < offset || span.end > offset + size) return {};
    return {span.begin - offset, span.end - offset};
}

std::string_view part(std::string_view text, Span span) {
    return text.substr(span.begin, span.end - span.begin);
}

// A link: its scheme, "***@" where user information stands before its server, the server and port the
// reader gave, else "***" for the rest.
ShownLine show_link(std::string_view entry, const ShownSpans& s) {
    ShownLine line;
    auto& out = line.text;
    out.assign(part(entry, s.scheme));
    out.append("://");
    line.shown.scheme = s.scheme;
    auto start = s.scheme.end + 3;
    auto rest = entry.substr(start);
    if (!s.server.given() || s.server.begin < start) {
        if (!rest.empty()) out.append(kMask);
        return line;
    }
    if (url::link_authority(rest).user_end != npos) {
        out.append(kMask);
        out.push_back('@');
    }
    bool bracketed =
        entry[s.server.begin - 1] == '[' && s.server.end < entry.size() && entry[s.server.end] == ']';
    if (bracketed) out.push_back('[');
    out.append(part(entry, s.server));
    if (bracketed) out.push_back(']');
    line.shown.server = s.server;
    if (s.port.given() && s.port.begin > s.server.end) {
        out.push_back(':');
        out.append(part(entry, s.port));
        line.shown.port = s.port;
    }
    return line;
}

// Whether the span lies in [b, e).
bool inside(Span span, std::size_t b, std::size_t e) {
    return span.begin >= b && span.end <= e;
}

}  // namespace

ShownLine show_line(std::string_view line, const ShownSpans& given, bool cut) {
    auto entry = text::trim(line);
    cut = cut && entry.size() == text::trim_start(line).size();
    if (mark_line(entry)) return {std::string(entry), {}};
    auto offset = static_cast<std::size_t>(entry.data() - line.data());
    ShownSpans spans{within(given.scheme, offset, entry.size()), within(given.server, offset, entry.size()),
                     within(given.port, offset, entry.size())};
    // The spans shown, as given.
    auto as_given = [&](Span span) { return Span{span.begin + offset, span.end + offset}; };
    ShownLine shown;
    if (spans.scheme.given() && entry.substr(spans.scheme.end).starts_with("://")) {
        shown = show_link(entry, spans);
        for (auto* span : {&shown.shown.scheme, &shown.shown.server, &shown.shown.port})
            if (span->given()) *span = as_given(*span);
        shown.text = cut_shown(std::move(shown.text));
        return shown;
    }
    auto r = rule_of(entry);
    if (r.kind == Rule::Braced || entry.size() > detail::kLongestWordsLine) return {std::string(kMask), {}};
    auto words = detail::read_words(entry, entry.size(), cut, spans.server, spans.port, given.keyed);
    // The part of the line whose words are shown.
    std::size_t b = 0, e = r.end;
    auto& out = shown.text;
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
            b = r.host_begin + 1;
            e = r.host_end;
            out.append(detail::render(words, b, e));
            break;
        case Rule::Fields:
            out = detail::render(words, 0, r.end, true);
            if (!out.ends_with(kMask)) out.append(kMask);
            break;
        default:
            out = detail::render(words, 0, entry.size());
            break;
    }
    if (words.server_known && inside(spans.server, b, e)) shown.shown.server = as_given(spans.server);
    if (words.port_known && inside(spans.port, b, e)) shown.shown.port = as_given(spans.port);
    out = cut_shown(std::move(out));
    return shown;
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
