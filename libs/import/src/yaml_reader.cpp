#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kavrel/import/yaml.hpp"

namespace kavrel::import {
namespace {

bool is_int(std::string_view s) {
    if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_float(std::string_view s) {
    if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

// A plain scalar by the YAML 1.2 core schema.
json::Value resolve_plain(std::string_view s) {
    json::Value v;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return v;
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        v.type = json::Type::Bool;
        v.boolean = s[0] == 't' || s[0] == 'T';
        v.text = s;
        return v;
    }
    v.text = s;
    auto hex_or_octal = [&](int base, std::string_view digits) {
        std::uint64_t n = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
        if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
        v.type = json::Type::Uint;
        v.uinteger = n;
        return true;
    };
    if (s.starts_with("0x") && hex_or_octal(16, s.substr(2))) return v;
    if (s.starts_with("0o") && hex_or_octal(8, s.substr(2))) return v;
    if (is_int(s)) {
        std::string_view d = s.starts_with('+') ? s.substr(1) : s;
        if (d.starts_with('-')) {
            std::int64_t n = 0;
            auto r = std::from_chars(d.data(), d.data() + d.size(), n);
            if (r.ec == std::errc()) {
                if (n == 0) {
                    v.type = json::Type::Uint;
                } else {
                    v.type = json::Type::Int;
                    v.integer = n;
                }
                return v;
            }
        } else {
            std::uint64_t n = 0;
            auto r = std::from_chars(d.data(), d.data() + d.size(), n);
            if (r.ec == std::errc()) {
                v.type = json::Type::Uint;
                v.uinteger = n;
                return v;
            }
        }
        v.type = json::Type::Float;
        v.number = std::strtod(std::string(s).c_str(), nullptr);
        return v;
    }
    if (is_float(s)) {
        v.type = json::Type::Float;
        v.number = std::strtod(std::string(s).c_str(), nullptr);
        return v;
    }
    std::string_view body = (s.starts_with('+') || s.starts_with('-')) ? s.substr(1) : s;
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        v.type = json::Type::Float;
        v.number = s.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
        return v;
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        v.type = json::Type::Float;
        v.number = NAN;
        return v;
    }
    v.type = json::Type::String;
    return v;
}

// A plain "<<" key: the YAML 1.1 merge key.
bool merge_key(const yaml_event_t& ev) {
    return ev.type == YAML_SCALAR_EVENT && ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE &&
           ev.data.scalar.tag == nullptr &&
           std::string_view(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length) ==
               "<<";
}

bool has_key(const std::vector<json::Member>& members, std::string_view key) {
    for (const auto& m : members)
        if (m.key == key) return true;
    return false;
}

// Appends the members of a merged mapping whose keys the mapping does not hold yet: its own keys win, and so
// do those of mappings merged before.
void merge_into(json::Value& mapping, json::Value&& from) {
    for (auto& m : from.object)
        if (!has_key(mapping.object, m.key)) mapping.object.push_back(std::move(m));
}

// What a copy of a node takes: its nodes, and the memory they hold (each node, each member's key and every
// text).
struct Size {
    std::size_t nodes = 0;
    std::size_t bytes = 0;
};

void add_size(const json::Value& v, Size& size) {
    ++size.nodes;
    size.bytes += sizeof(json::Value) + v.text.size();
    for (const auto& a : v.array) add_size(a, size);
    for (const auto& m : v.object) {
        size.bytes += sizeof(json::Member) - sizeof(json::Value) + m.key.size();
        add_size(m.value, size);
    }
}

// An anchored node as an alias copies it, with its size, measured once.
struct Anchor {
    std::shared_ptr<const json::Value> value;
    Size size;
};

class Reader {
  public:
    Reader(std::string_view text, const YamlLimits& limits, const YamlItems& proxies)
        : limits_(limits), proxies_(proxies), max_alias_bytes_(limits.alias_bytes(text.size())) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~Reader() { yaml_parser_delete(&parser_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::expected<json::Value, YamlError> run() {
        yaml_event_t ev;
        if (!next(ev)) return fail();
        yaml_event_delete(&ev);  // stream start
        if (!next(ev)) return fail();
        json::Value root;
        if (ev.type == YAML_STREAM_END_EVENT) {
            yaml_event_delete(&ev);
            return root;
        }
        yaml_event_delete(&ev);  // document start
        if (!next(ev)) return fail();
        if (!node(ev, root, 1)) return fail();
        if (!next(ev)) return fail();
        yaml_event_delete(&ev);  // document end
        if (!next(ev)) return fail();
        if (ev.type != YAML_STREAM_END_EVENT) {
            error_ = {"more than one document", ev.start_mark.line + 1};
            yaml_event_delete(&ev);
            return fail();
        }
        yaml_event_delete(&ev);
        return root;
    }

  private:
    bool next(yaml_event_t& ev) {
        if (!yaml_parser_parse(&parser_, &ev)) {
            error_ = {parser_.problem ? parser_.problem : "invalid YAML", parser_.problem_mark.line + 1};
            return false;
        }
        return true;
    }

    std::unexpected<YamlError> fail() { return std::unexpected(error_); }

    bool stop(const char* message, const yaml_event_t& ev) {
        error_ = {message, ev.start_mark.line + 1};
        return false;
    }

    // A copy of an anchored node is made: its bytes count against the text's allowance.
    bool count_copy(const Size& size, const yaml_event_t& ev) {
        alias_bytes_ += size.bytes;
        return alias_bytes_ <= max_alias_bytes_ || stop(kAliasesTooLarge, ev);
    }

    bool count_nodes_built(std::size_t n, const yaml_event_t& ev) {
        nodes_ += n;
        if (item_end_ && nodes_ > *item_end_) item_over_ = true;
        return nodes_ <= limits_.max_nodes || stop(kTooLarge, ev);
    }

    const Anchor* anchor_of(const yaml_event_t& ev) {
        auto it = anchors_.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it == anchors_.end()) {
            stop("unknown anchor", ev);
            return nullptr;
        }
        return &it->second;
    }

    // Nodes read now are counted, not built: a member of the root other than the proxies list, or the rest
    // of a list item past the values a proxy can hold.
    bool skipping() const { return skipping_ || item_over_; }

    // The anchor of a node, or null. A node an alias may copy later is built even where the nodes around it
    // are skipped.
    static const yaml_char_t* anchor_name(const yaml_event_t& ev) {
        switch (ev.type) {
            case YAML_SCALAR_EVENT:
                return ev.data.scalar.anchor;
            case YAML_SEQUENCE_START_EVENT:
                return ev.data.sequence_start.anchor;
            case YAML_MAPPING_START_EVENT:
                return ev.data.mapping_start.anchor;
            default:
                return nullptr;
        }
    }

    // Reads ev's node without building it: its nodes (an alias's copy included) are counted all the same.
    bool skip(const yaml_event_t& ev, std::size_t depth) {
        switch (ev.type) {
            case YAML_ALIAS_EVENT: {
                // Nothing is copied: its nodes count, its bytes do not.
                const Anchor* anchor = anchor_of(ev);
                return anchor != nullptr && count_nodes_built(anchor->size.nodes, ev);
            }
            case YAML_SCALAR_EVENT:
                return count_nodes_built(1, ev);
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT:
                return count_nodes_built(1, ev) &&
                       skip_children(ev.type == YAML_SEQUENCE_START_EVENT ? YAML_SEQUENCE_END_EVENT
                                                                          : YAML_MAPPING_END_EVENT,
                                     depth);
            default:
                return stop("unexpected event", ev);
        }
    }

    // Reads the nodes of a list or a mapping up to its end without keeping them.
    bool skip_children(yaml_event_type_t end, std::size_t depth) {
        while (true) {
            yaml_event_t child;
            if (!next(child)) return false;
            if (child.type == end) {
                yaml_event_delete(&child);
                return true;
            }
            json::Value unused;
            if (!node(child, unused, depth + 1)) return false;
        }
    }

    // Builds one list item handed to the caller, up to the values a proxy can hold.
    bool item(yaml_event_t& ev, std::size_t depth, const YamlItems& items) {
        json::Value value;
        const std::size_t end = nodes_ + limits_.max_item_nodes;
        item_end_ = end;
        bool read = node(ev, value, depth);
        item_end_.reset();
        // An item with an anchor, or an alias, is built whole, and refused all the same.
        const bool whole = !item_over_ && nodes_ <= end;
        item_over_ = false;
        if (!read) return false;
        items(whole ? std::optional<json::Value>(std::move(value)) : std::nullopt);
        return true;
    }

    // An anchored node is kept for the aliases that follow: moved when the node read is not kept (a member
    // beside the list), else copied, a copy that counts as an alias's does.
    bool remember(std::string anchor, json::Value& v, bool kept, const yaml_event_t& ev) {
        Anchor a;
        add_size(v, a.size);
        if (kept && !count_copy(a.size, ev)) return false;
        a.value = std::make_shared<const json::Value>(kept ? json::Value(v) : std::move(v));
        anchors_[std::move(anchor)] = std::move(a);
        return true;
    }

    // Consumes ev (and the events of its children) into out. A list without an anchor hands its items to
    // items, when given, instead of keeping them.
    bool node(yaml_event_t& ev, json::Value& out, std::size_t depth, const YamlItems* items = nullptr) {
        std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> guard(&ev, yaml_event_delete);
        if (depth > limits_.max_depth) return stop("nesting too deep", ev);
        const yaml_char_t* anchor = anchor_name(ev);
        if (anchor == nullptr) return skipping() ? skip(ev, depth) : build(ev, out, depth, items);
        // Built whole, as the rest of the document may copy it: a copy never lacks what was skipped. The
        // skipping, and the count of the item it is part of, go on after it.
        const bool kept = !skipping();
        bool skipped_member = std::exchange(skipping_, false),
             skipped_item = std::exchange(item_over_, false);
        auto item_end = std::exchange(item_end_, std::nullopt);
        bool read = build(ev, out, depth, items);
        skipping_ = skipped_member;
        item_over_ = skipped_item;
        item_end_ = item_end;
        return read && remember(reinterpret_cast<const char*>(anchor), out, kept, ev);
    }

    bool build(yaml_event_t& ev, json::Value& out, std::size_t depth, const YamlItems* items) {
        switch (ev.type) {
            case YAML_ALIAS_EVENT: {
                // Each copy counts its whole subtree, nodes and bytes, so aliases cannot blow up memory.
                const Anchor* anchor = anchor_of(ev);
                if (anchor == nullptr || !count_copy(anchor->size, ev) ||
                    !count_nodes_built(anchor->size.nodes, ev))
                    return false;
                out = *anchor->value;
                return true;
            }
            case YAML_SCALAR_EVENT: {
                if (!count_nodes_built(1, ev)) return false;
                std::string_view s(reinterpret_cast<const char*>(ev.data.scalar.value),
                                   ev.data.scalar.length);
                bool plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
                const char* tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
                bool str_tag = tag && std::string_view(tag) == YAML_STR_TAG;
                if (plain && !str_tag) {
                    out = resolve_plain(s);
                } else {
                    out = json::Value{};
                    out.type = json::Type::String;
                    out.text = s;
                }
                return true;
            }
            case YAML_SEQUENCE_START_EVENT: {
                if (!count_nodes_built(1, ev)) return false;
                out = json::Value{};
                out.type = json::Type::Array;
                bool handed = items != nullptr && ev.data.sequence_start.anchor == nullptr;
                while (true) {
                    yaml_event_t child;
                    if (!next(child)) return false;
                    if (child.type == YAML_SEQUENCE_END_EVENT) {
                        yaml_event_delete(&child);
                        break;
                    }
                    if (handed) {
                        if (!item(child, depth + 1, *items)) return false;
                        continue;
                    }
                    if (skipping()) {
                        json::Value unused;
                        if (!node(child, unused, depth + 1)) return false;
                        continue;
                    }
                    out.array.emplace_back();
                    if (!node(child, out.array.back(), depth + 1)) return false;
                }
                return true;
            }
            case YAML_MAPPING_START_EVENT: {
                if (!count_nodes_built(1, ev)) return false;
                out = json::Value{};
                out.type = json::Type::Object;
                // Merged mappings, in order: their nodes were built (or their aliases counted) like any
                // value.
                std::vector<json::Value> merged;
                while (true) {
                    yaml_event_t key;
                    if (!next(key)) return false;
                    if (key.type == YAML_MAPPING_END_EVENT) {
                        yaml_event_delete(&key);
                        break;
                    }
                    bool merge = merge_key(key);
                    json::Value k;
                    if (!node(key, k, depth + 1)) return false;
                    if (skipping()) {
                        // Past the values an item may hold: the item is refused whole, its members unread.
                        yaml_event_t value;
                        if (!next(value)) return false;
                        json::Value unused;
                        if (!node(value, unused, depth + 1)) return false;
                        continue;
                    }
                    if (k.type == json::Type::Array || k.type == json::Type::Object) {
                        error_ = {"mapping key is not a scalar", error_.line};
                        return false;
                    }
                    json::Member m;
                    m.key = k.type == json::Type::Null ? std::string("null") : k.text;
                    yaml_event_t value;
                    if (!next(value)) return false;
                    auto value_line = value.start_mark.line + 1;
                    // The root's first "proxies" list goes to the caller item by item; the root keeps nothing
                    // but its "proxies" members.
                    bool root = depth == 1 && proxies_;
                    const YamlItems* items = nullptr;
                    if (root && !merge && m.key == "proxies" && !proxies_found_) {
                        proxies_found_ = true;
                        items = &proxies_;
                    }
                    // The root's other members are read for their faults and their anchors, never built.
                    skipping_ = root && !merge && items == nullptr;
                    bool read = node(value, m.value, depth + 1, items);
                    skipping_ = false;
                    if (!read) return false;
                    if (!merge) {
                        if (!root || items != nullptr) out.object.push_back(std::move(m));
                        continue;
                    }
                    // A mapping, or a list of mappings where the earlier ones win.
                    if (m.value.is_object()) {
                        merged.push_back(std::move(m.value));
                        continue;
                    }
                    const auto& list = m.value.array;
                    if (!m.value.is_array() ||
                        !std::all_of(list.begin(), list.end(),
                                     [](const json::Value& v) { return v.is_object(); })) {
                        error_ = {"merge value is not a mapping or a list of mappings", value_line};
                        return false;
                    }
                    for (auto& item : m.value.array) merged.push_back(std::move(item));
                }
                for (auto& from : merged) merge_into(out, std::move(from));
                return true;
            }
            default:
                return stop("unexpected event", ev);
        }
    }

    yaml_parser_t parser_;
    YamlLimits limits_;
    const YamlItems& proxies_;
    bool proxies_found_ = false;
    YamlError error_;
    const std::size_t max_alias_bytes_;
    std::size_t alias_bytes_ = 0;
    std::size_t nodes_ = 0;
    bool skipping_ = false;
    // While an item is handed: the count of nodes past which it holds more than a proxy can, and whether it
    // went past it.
    std::optional<std::size_t> item_end_;
    bool item_over_ = false;
    std::map<std::string, Anchor> anchors_;
};

}  // namespace

std::expected<json::Value, YamlError> read_yaml(std::string_view text, const YamlLimits& limits,
                                                const YamlItems& proxies) {
    return Reader(text, limits, proxies).run();
}

}  // namespace kavrel::import
