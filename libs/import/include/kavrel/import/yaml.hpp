#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kavrel/import/error.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/import/singbox.hpp"
#include "kavrel/json/value.hpp"

namespace kavrel::import {

struct YamlLimits {
    std::size_t max_depth = 64;
    // The bytes the copies of anchored nodes may take in all, each use of an alias counting the memory of
    // what it copies (its nodes and their texts), and so does the copy an anchor keeps of a node the document
    // keeps too: alias_bytes_per_byte for each byte of the text, and at least min_alias_bytes. A long text
    // behind an alias cannot become gigabytes that way, while a hand-kept list that merges a shared base
    // into two thousand entries stays below it.
    std::size_t min_alias_bytes = std::size_t{2} << 20;
    std::size_t alias_bytes_per_byte = 3;
    // Nodes of the tree built, alias expansions included: 8 MB of real proxies stay well below it, while
    // "[0,0,..." cannot build millions of values.
    std::size_t max_nodes = 2'000'000;
    // Nodes of one item of the proxies list: far more than any proxy's settings take.
    std::size_t max_item_nodes = kMaxEntryValues;
    // The bytes the aliases of a text of this many bytes may copy.
    std::size_t alias_bytes(std::size_t text_bytes) const {
        return std::max(min_alias_bytes, alias_bytes_per_byte * text_bytes);
    }
};

// The messages of a document past YamlLimits: more nodes than max_nodes; aliases copying more bytes than the
// text allows.
inline constexpr const char* kTooLarge = "document too large";
inline constexpr const char* kAliasesTooLarge = "aliases copy too much";

struct YamlError {
    std::string message;
    std::uint64_t line = 0;  // 1-based; 0 when unknown
};

// Takes the items of a list one at a time: each as read, or nothing for one of more nodes than
// YamlLimits::max_item_nodes, whose nodes were then counted, not built.
using YamlItems = std::function<void(std::optional<json::Value>&& item)>;

// One YAML document as the JSON value tree. Plain scalars resolve by the core schema; numbers and booleans
// keep the text they were written with in `text`, so a secret written as 0123 stays "0123". With `proxies`
// given, the items of the root's first "proxies" list (one without an anchor) go to it as they are read and
// that list stays empty in the tree, and the root keeps only that member: its other members are read and
// counted but not built (but for the nodes an alias may copy), so neither a large list nor what stands
// beside it is ever held as values at once. Items handed over before a later fault of the document are not
// taken back.
std::expected<json::Value, YamlError> read_yaml(std::string_view text, const YamlLimits& limits = {},
                                                const YamlItems& proxies = {});

// A `proxies:` document: every item recorded at the line of its dash.
void parse_yaml(std::string_view body, Recorder& rec);

// The fields of one kind of item, by its lower-cased type: "ss", "http", "socks5", "vmess", "vless",
// "trojan", "hysteria2", "tuic" or "wireguard"; any other type is refused as unsupported.
std::expected<KindValue, ImportLineError> yaml_kind(std::string_view type, const json::Value& item);

// One list item: a proxy, skipped, or a refusal.
OutboundResult yaml_proxy(const json::Value& item);

}  // namespace kavrel::import
