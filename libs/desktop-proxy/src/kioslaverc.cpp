#include "kavrel/desktop_proxy/kioslaverc.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "kavrel/desktop_proxy/proxy_values.hpp"
#include "kavrel/text/hex.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::desktop_proxy {

namespace {

constexpr std::string_view kGroup = "[Proxy Settings]";

struct Line {
    std::string text;   // without its line feed
    bool ours = false;  // inside a [Proxy Settings] group, its header included
    bool header = false;
    bool gone = false;        // removed
    bool lost_entry = false;  // a header whose group had an entry removed
};

// The lines of the text, without the empty piece after a final line feed.
std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    bool ours = false;
    split_each(text, '\n', [&](std::string_view piece) {
        std::string_view trimmed = text::trim(piece);
        bool header = trimmed.starts_with('[');
        if (header) ours = trimmed == kGroup;
        out.push_back(Line{std::string(piece), ours, header});
    });
    if (text.empty() || text.back() == '\n') out.pop_back();
    return out;
}

// The key of an entry line, none for headers, comments, blank lines and lines without "=".
std::optional<std::string_view> key_of(const Line& line) {
    if (line.header || line.gone) return std::nullopt;
    std::string_view trimmed = text::trim(line.text);
    if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
    auto eq = line.text.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return text::trim(std::string_view(line.text).substr(0, eq));
}

// The index of the key's last entry in our groups.
std::optional<std::size_t> last_entry(const std::vector<Line>& lines, std::string_view key) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].ours && key_of(lines[i]) == key) found = i;
    return found;
}

bool blank(const Line& line) {
    return text::trim(line.text).empty();
}

}  // namespace

KdeProxy read_proxy_entries(std::string_view text) {
    auto lines = lines_of(text);
    KdeProxy out;
    for (auto [key, field] : kKdeKeys) {
        if (auto i = last_entry(lines, key)) {
            const auto& t = lines[*i].text;
            out.*field = t.substr(t.find('=') + 1);
        }
    }
    return out;
}

std::string write_proxy_entries(std::string_view text, const KdeProxy& entries) {
    auto lines = lines_of(text);
    // A text without a final line feed gets none either, so that taking out what was added gives it back.
    const bool ended = text.empty() || text.back() == '\n';

    for (auto [key, field] : kKdeKeys) {
        const auto& value = entries.*field;
        if (!value) {
            std::size_t header = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].header) header = i;
                if (!lines[i].ours || key_of(lines[i]) != key) continue;
                lines[i].gone = true;
                lines[header].lost_entry = true;
            }
            continue;
        }
        if (auto i = last_entry(lines, key)) {
            auto& t = lines[*i].text;
            t = t.substr(0, t.find('=') + 1) + *value;
            continue;
        }
        // After the last line of the last group of ours that is not blank.
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].ours && !lines[i].gone && (lines[i].header || !blank(lines[i]))) at = i;
        if (!at) {
            if (!lines.empty()) lines.push_back(Line{});
            lines.push_back(Line{std::string(kGroup), true, true});
            at = lines.size() - 1;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at + 1),
                     Line{fmt::format("{}={}", key, *value), true, false});
    }

    // A group that only removed entries kept goes, with its blank lines and the blank line before it.
    for (std::size_t h = 0; h < lines.size(); ++h) {
        if (!lines[h].lost_entry) continue;
        std::size_t end = h + 1;
        while (end < lines.size() && !lines[end].header && (lines[end].gone || blank(lines[end]))) ++end;
        if (end < lines.size() && !lines[end].header) continue;
        for (std::size_t i = h; i < end; ++i) lines[i].gone = true;
        for (std::size_t i = h; i-- > 0;) {
            if (lines[i].gone) continue;
            if (!lines[i].header && blank(lines[i])) lines[i].gone = true;
            break;
        }
    }

    std::string out;
    for (const auto& line : lines) {
        if (line.gone) continue;
        out += line.text;
        out += '\n';
    }
    if (!ended && !out.empty()) out.pop_back();
    return out;
}

namespace {

// A group header as KConfig reads it: "[a][b]" names the group a, then its subgroup b; a last "[$i]" locks
// the group, or the whole file when it stands alone. None for a header KConfig refuses (no closing "]").
struct Header {
    std::string group;  // the names joined with KConfig's separator
    bool locks = false;
};

std::optional<Header> parse_header(std::string_view line) {
    Header out;
    std::size_t start = 1;
    for (;;) {
        auto end = line.find(']', start);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view part = line.substr(start, end - start);
        if (end + 1 == line.size() && part == "$i") {
            out.locks = true;
        } else {
            if (!out.group.empty()) out.group += '\x1d';
            out.group += part;
        }
        start = end + 2;
        if (start > line.size() || line[end + 1] != '[') return out;
    }
}

// An entry as KConfig reads it: its key without the options and language in brackets after it.
struct Entry {
    std::string_view key;
    std::optional<std::string_view> value;  // none for a line without "="
    bool locks = false;                     // "[$i]"
    bool deletes = false;                   // "[$d]": the entry reads as absent
    bool localized = false;                 // "key[lang]": read only in that language
};

std::optional<Entry> parse_entry(std::string_view line) {
    Entry out;
    auto eq = line.find('=');
    out.key = text::trim(line.substr(0, eq));
    if (eq != std::string_view::npos) out.value = line.substr(eq + 1);
    if (out.key.empty()) return std::nullopt;
    for (auto open = out.key.rfind('['); open != std::string_view::npos; open = out.key.rfind('[')) {
        auto close = out.key.find(']', open);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inside = out.key.substr(open + 1, close - open - 1);
        if (inside.starts_with('$')) {
            out.locks = out.locks || inside.find('i') != std::string_view::npos;
            if (inside.find('d') != std::string_view::npos) {
                out.key = out.key.substr(0, open);
                out.deletes = true;
                return out;
            }
        } else {
            if (out.localized) return std::nullopt;
            out.localized = true;
        }
        out.key = out.key.substr(0, open);
    }
    if (!out.value) return std::nullopt;
    return out;
}

}  // namespace

KdeFileLocks read_cascade(KdeCascade& cascade, std::string_view text) {
    KdeFileLocks locks;
    if (cascade.ended) return locks;
    bool file_locked = false;
    bool group_locked = false;
    bool ours = false;
    split_each(text, '\n', [&](std::string_view raw) {
        std::string_view line = text::trim(raw);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') {
            auto header = parse_header(line);
            if (!header) return;
            group_locked = file_locked;
            if (header->locks && header->group.empty()) file_locked = locks.file = true;
            if (header->locks && !header->group.empty()) group_locked = true;
            ours = header->group == kGroup.substr(1, kGroup.size() - 2);
            locks.group = locks.group || (ours && header->locks && !header->group.empty());
            return;
        }
        if (!ours || cascade.group_locked) return;
        auto entry = parse_entry(line);
        if (!entry || entry->localized) return;
        for (std::size_t i = 0; i < kKdeKeys.size(); ++i) {
            if (entry->key != kKdeKeys[i].first || cascade.locked[i]) continue;
            auto& value = cascade.values.*kKdeKeys[i].second;
            if (entry->deletes) {
                value.reset();
            } else {
                value = std::string(*entry->value);
            }
            if (entry->locks || group_locked) {
                cascade.locked[i] = true;
                locks.entry = locks.entry || entry->locks;
            }
        }
    });
    // A group locked in this file takes its effect once the file's own entries are in.
    cascade.group_locked = cascade.group_locked || locks.group;
    cascade.ended = file_locked;
    return locks;
}

std::string kconfig_escape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool edge = i == 0 || i + 1 == value.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == ' ' && edge) {
            out += "\\s";
        } else if (static_cast<unsigned char>(c) < 32 || c == 127) {
            out += "\\x";
            text::append_hex(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

std::string kconfig_unescape(std::string_view value) {
    value = text::trim(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        switch (c) {
            case 's':
                out += ' ';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                if (i + 2 < value.size()) {
                    int high = text::hex_digit_value(value[i + 1]);
                    int low = text::hex_digit_value(value[i + 2]);
                    if (high >= 0 && low >= 0) {
                        out += static_cast<char>(high * 16 + low);
                        i += 2;
                        break;
                    }
                }
                [[fallthrough]];
            default:
                out += '\\';
                out += c;
        }
    }
    return out;
}

}  // namespace kavrel::desktop_proxy
