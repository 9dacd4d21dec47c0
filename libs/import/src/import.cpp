#include "kavrel/import/import.hpp"

#include <algorithm>
#include <unordered_map>

#include "kavrel/import/fields.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/singbox.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/import/wireguard.hpp"
#include "kavrel/import/yaml.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/keys.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::import {
namespace {

bool is_section(std::string_view entry, std::string_view name) {
    if (entry.size() < 2 || entry.front() != '[' || entry.back() != ']') return false;
    return iequals(trim(entry.substr(1, entry.size() - 2)), name);
}

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Lines that keep a WireGuard block going.
bool block_line(std::string_view raw) {
    auto t = trim(strip_bom(raw));
    if (t.empty() || t.starts_with('#') || t.starts_with(';') || is_section(t, "peer")) return true;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    auto key = trim(t.substr(0, eq));
    if (key.empty()) return false;
    for (char c : key)
        if (!ascii_alnum(c)) return false;
    return true;
}

// Nested arrays and objects a JSON text may hold.
constexpr std::size_t kMaxJsonDepth = 64;

// Proxies read from lines are recorded this many at a time (see record_proxies); refusals at once, since
// the two lists do not depend on each other.
constexpr std::size_t kProxyBatch = 16;

// The shortest line that holds a proxy is "h:1": longer lines bound the proxies a text can give.
std::size_t proxy_bound(std::string_view body) {
    std::size_t bound = 0;
    LineReader reader(body);
    while (auto line = reader.next()) bound += line->size() >= 3;
    return bound;
}

// Lines are read one at a time rather than split up front: views of half a million lines would cost more
// memory as the text itself.
void parse_lines(std::string_view body, PlainKind kind, Recorder& rec) {
    make_room(rec, proxy_bound(body));
    std::vector<model::Proxy> batch;
    auto record = [&](std::uint64_t number, std::string_view line, auto result) {
        if (!result) return record_line(rec, number, line, result.error());
        // A value longer than a line (a WireGuard block's addresses) is refused where its entry stands.
        if (model::long_value(result->protocol)) return record_line(rec, number, line, std::move(*result));
        batch.push_back(std::move(*result));
        if (batch.size() == kProxyBatch) record_proxies(rec, batch);
    };
    LineReader reader(body);
    std::uint64_t number = 1;
    for (auto next = reader.next(); next; ++number) {
        auto line = *next;
        next = reader.next();
        auto entry = trim(strip_bom(line));
        if (entry.empty() || entry.starts_with('#')) continue;
        bool single = entry.size() <= 4 && char_count(entry) == 1;
        if (!single && is_section(entry, "interface")) {
            std::vector<std::string_view> block{line};
            std::uint64_t first = number;
            for (; next && block_line(*next); next = reader.next(), ++number) block.push_back(*next);
            auto result = parse_wireguard_block(block);
            if (!result) result.error().taken.keyed = true;
            record(first, line, std::move(result));
            continue;
        }
        if (!single && entry.starts_with("//")) continue;
        record(number, line, parse_line(entry, kind));
    }
    record_proxies(rec, batch);
}

// For each tag literal, the lines that hold both `"tag"` and the literal, found in one pass over the text
// (a search per entry from the last match would be quadratic when tags are not found). A line is read with
// a rolling hash whose last values are kept as far back as the longest literal reaches, so a line of
// megabytes costs no table of its length.
class TagLines {
  public:
    TagLines(std::string_view body, const std::vector<std::string>& literals)
        : literals_(literals), hits_(literals.size()) {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < literals.size(); ++i) {
            by_hash_.emplace(key(hash(literals[i]), literals[i].size()), i);
            lengths_.push_back(literals[i].size());
            longest = std::max(longest, literals[i].size());
        }
        std::sort(lengths_.begin(), lengths_.end());
        lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
        powers_.assign(longest + 1, 1);
        for (std::size_t i = 1; i <= longest; ++i) powers_[i] = powers_[i - 1] * kBase;
        prefix_.assign(longest + 1, 0);
        LineReader reader(body);
        for (std::size_t k = 0; auto line = reader.next(); ++k)
            if (line->find("\"tag\"") != std::string_view::npos) index(*line, k);
    }

    // The first line at or after `from` holding `"tag"` and literal i.
    std::optional<std::size_t> first(std::size_t i, std::size_t from) const {
        auto it = std::lower_bound(hits_[i].begin(), hits_[i].end(), from);
        if (it == hits_[i].end()) return std::nullopt;
        return *it;
    }

  private:
    static constexpr std::uint64_t kBase = 1'000'003;
    static std::uint64_t hash(std::string_view s) {
        std::uint64_t h = 0;
        for (unsigned char c : s) h = h * kBase + c;
        return h;
    }
    static std::uint64_t key(std::uint64_t h, std::size_t len) { return h ^ (len * 0x9E3779B97F4A7C15ULL); }

    // The hash of the line's first `end` bytes, kept for the last prefix_.size() ends.
    std::uint64_t& prefix(std::size_t end) { return prefix_[end % prefix_.size()]; }

    void index(std::string_view line, std::size_t k) {
        prefix(0) = 0;
        // Every literal begins and ends with a quotation mark: the windows that end after one are looked at.
        for (std::size_t end = 1; end <= line.size(); ++end) {
            prefix(end) = prefix(end - 1) * kBase + static_cast<unsigned char>(line[end - 1]);
            if (line[end - 1] != '"') continue;
            for (auto len : lengths_) {
                if (len > end) break;
                const std::size_t p = end - len;
                if (line[p] != '"') continue;
                auto h = prefix(end) - prefix(p) * powers_[len];
                auto [lo, hi] = by_hash_.equal_range(key(h, len));
                for (auto it = lo; it != hi; ++it) {
                    auto& hits = hits_[it->second];
                    if ((hits.empty() || hits.back() != k) && line.substr(p, len) == literals_[it->second])
                        hits.push_back(k);
                }
            }
        }
    }

    const std::vector<std::string>& literals_;
    std::vector<std::vector<std::size_t>> hits_;
    std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
    std::vector<std::size_t> lengths_;
    std::vector<std::uint64_t> powers_;
    std::vector<std::uint64_t> prefix_;
};

// The JSON string literal of an entry's tag, as its line is looked for, or none. A tag longer than a line may
// be is not looked for: its entry takes line 1, as one whose tag is found on no line.
std::optional<std::string> tag_literal(const json::Value& entry) {
    const json::Value* tag = json_get(entry, "tag");
    if (tag && tag->is_string() && trim(tag->text).size() > kMaxLineBytes) return std::nullopt;
    auto name = json_text(entry, "tag");
    if (!name) return std::nullopt;
    std::string literal;
    json::append_string(literal, *name);
    return literal;
}

// One entry of a configuration: its text in the document and whether it came from "endpoints".
struct JsonEntry {
    std::string_view text;
    bool endpoint = false;
};

// An entry's text read as a value, or nothing for one of more values than a proxy can hold, which are not
// built. The document was checked whole first, so this cannot fail otherwise.
std::optional<json::Value> entry_value(std::string_view text) {
    json::ParseOptions options;
    options.max_depth = kMaxJsonDepth;
    options.max_nodes = kMaxEntryValues;
    auto value = json::parse(text, options);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The entries are read one at a time, twice (their tags, then their proxies), so that a large configuration
// is never held as values at once.
void parse_json_entries(std::string_view body, const std::vector<JsonEntry>& entries, Recorder& rec) {
    // Lines are read as the tags and the refusals need them, not held: a document may have millions.
    LineFinder lines(body);
    // Each entry's tag as a JSON string literal, or none.
    std::vector<std::string> literals;
    std::vector<std::optional<std::size_t>> literal_of;
    std::unordered_map<std::string, std::size_t> ids;
    for (const auto& entry : entries) {
        auto value = entry_value(entry.text);
        auto literal = value ? tag_literal(*value) : std::nullopt;
        if (!literal) {
            literal_of.emplace_back();
            continue;
        }
        auto [it, added] = ids.emplace(*literal, literals.size());
        if (added) literals.push_back(std::move(*literal));
        literal_of.emplace_back(it->second);
    }
    ids.clear();
    TagLines tag_lines(body, literals);
    std::size_t search = 0;
    std::vector<std::uint64_t> numbers;
    std::unordered_map<std::uint64_t, std::size_t> sharing;  // entries at each line
    for (std::size_t e = 0; e < entries.size(); ++e) {
        std::uint64_t number = 1;
        if (literal_of[e]) {
            if (auto k = tag_lines.first(*literal_of[e], search)) {
                number = *k + 1;
                search = *k + 1;
            }
        }
        numbers.push_back(number);
        ++sharing[number];
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
        auto number = numbers[e];
        auto value = entry_value(entries[e].text);
        auto result =
            value ? convert_outbound(*value, entries[e].endpoint) : OutboundResult(entry_too_large());
        if (auto* proxy = std::get_if<model::Proxy>(&result)) {
            record_line(rec, number, "", std::move(*proxy));
        } else if (auto* err = std::get_if<ImportLineError>(&result)) {
            std::string_view source = lines.line(number);
            err->taken.keyed = true;
            // Entries that share a line are told apart by their place in the list.
            if (sharing[number] > 1) err->place = e + 1;
            record_line(rec, number, source, std::move(*err));
        }
    }
}

// The top level of a text, or of one of its members, read without building its values.
std::expected<json::Outline, json::Error> outline(std::string_view text, std::size_t depth) {
    json::ParseOptions options;
    options.max_depth = kMaxJsonDepth - depth;
    options.max_nodes = kMaxJsonNodes;
    options.outline_numbers = true;
    return json::parse_outline(text, options);
}

const json::RawMember* first_member(const json::Outline& doc, std::string_view key) {
    for (const auto& m : doc.members)
        if (m.key == key) return &m;
    return nullptr;
}

bool has_type(std::string_view entry) {
    auto top = outline(entry, 1);
    return top && top->type == json::Type::Object && first_member(*top, "type");
}

// True when the JSON form took the text (recorded or refused); false to go on with the next forms. The text
// is checked whole without building a value, then read entry by entry.
bool try_json(std::string_view body, std::string_view trimmed, Recorder& rec) {
    bool brace = trimmed.starts_with('{');
    if (!brace && !trimmed.starts_with('[')) return false;
    auto doc = outline(body, 0);
    if (!doc && doc.error().message == json::kTooManyValues) {
        record_line(rec, 1, nth_line(body, 1), too_large("JSON", kMaxJsonNodes));
        return true;
    }
    if (!doc) {
        if (!brace) return false;
        std::uint64_t line = doc.error().pos.line == 0 ? 1 : doc.error().pos.line;
        record_line(rec, line, nth_line(body, line), other("JSON không hợp lệ"));
        return true;
    }
    std::vector<JsonEntry> entries;
    const auto* outbounds = first_member(*doc, "outbounds");
    const auto* endpoints = first_member(*doc, "endpoints");
    if (doc->type == json::Type::Object && (outbounds || endpoints)) {
        for (auto [member, endpoint] : {std::pair{outbounds, false}, std::pair{endpoints, true}}) {
            if (!member || !member->text.starts_with('[')) continue;
            auto list = outline(member->text, 1);
            if (list)
                for (auto item : list->items) entries.push_back({item, endpoint});
        }
    } else if (doc->type == json::Type::Object && first_member(*doc, "type")) {
        entries.push_back({body, false});
    } else if (doc->type == json::Type::Array && !doc->items.empty() &&
               std::all_of(doc->items.begin(), doc->items.end(), has_type)) {
        for (auto item : doc->items) entries.push_back({item, false});
    } else {
        if (!brace) return false;
        record_line(rec, 1, nth_line(body, 1), other("JSON không phải cấu hình sing-box"));
        return true;
    }
    parse_json_entries(body, entries, rec);
    return true;
}

bool is_yaml(std::string_view body) {
    LineReader reader(body);
    while (auto line = reader.next())
        if (line->starts_with("proxies:")) return true;
    return false;
}

// The decoded text of a whole-text Base64 blob worth parsing again, if any.
std::optional<std::string> base64_layer(std::string_view trimmed) {
    if (trimmed.find("://") != std::string_view::npos) return std::nullopt;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto c = decode_utf8_lossy(trimmed, i);
        i += c.len;
        if (text::is_white_space(c.cp)) continue;
        bool ok = (c.cp < 0x80 && ascii_alnum(static_cast<char>(c.cp))) || c.cp == '+' || c.cp == '/' ||
                  c.cp == '=' || c.cp == '-' || c.cp == '_';
        if (!ok) return std::nullopt;
        ++counted;
    }
    if (counted < 4) return std::nullopt;
    auto decoded = decode_base64(trimmed);
    if (!decoded || !valid_utf8(*decoded)) return std::nullopt;
    bool again = decoded->find("://") != std::string::npos || decoded->find("proxies:") != std::string::npos;
    if (!again)
        for (auto line : split_lines(*decoded))
            if (is_section(trim(strip_bom(line)), "interface")) {
                again = true;
                break;
            }
    if (!again) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

void parse_text(std::string_view text, PlainKind kind, Recorder& rec, std::uint8_t depth) {
    auto body = strip_bom(text);
    auto trimmed = trim(body);
    if (trimmed.empty()) return;
    if (try_json(body, trimmed, rec)) return;
    if (is_yaml(body)) {
        parse_yaml(body, rec);
        return;
    }
    if (depth < 2) {
        if (auto decoded = base64_layer(trimmed)) {
            parse_text(*decoded, kind, rec, static_cast<std::uint8_t>(depth + 1));
            return;
        }
    }
    parse_lines(body, kind, rec);
}

ImportOutcome import_text(std::string_view text, PlainKind kind) {
    Recorder rec;
    parse_text(text, kind, rec, 0);
    return finish(std::move(rec));
}

}  // namespace kavrel::import
