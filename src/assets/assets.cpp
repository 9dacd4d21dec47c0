/*
 * Answers a requested path from a table of Brotli-compressed files with a body, a content type
 * and, for HTML, a content security policy. serve drives the rest: it tries candidate names
 * through AssetTable::find, unpacks the first hit with decompress and picks the type from the name
 * that matched, not the one asked for.
 */
#include "kavrel/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kavrel::shell {

// A binary search: entries must be in ascending order of path, or files that are present would be
// missed. lower_bound gives the first entry not below path, which may be another file's, hence the
// equality test.
const AssetEntry* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries.end() || it->path != path || path.empty()) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const AssetTable& table, const AssetEntry& entry) {
    std::string out(entry.raw_size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.size, table.data + entry.offset, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // size went in as the room in out and came back as the bytes written; a shorter result would
    // leave zero bytes at the tail.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.raw_size) return std::nullopt;
    return out;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    }};
    for (const auto& [ending, type] : kTypes)
        if (path.ends_with(ending)) return type;
    return "application/octet-stream";
}

std::string content_security_policy(const AssetTable& table) {
    // The bridge is a script message handler, which connect-src does not govern: the page itself may open
    // connections to its own origin only, never the network.
    std::string csp =
        "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
        "script-src 'self'";
    // The hashes extend script-src, so that directive must stay last in the text above. They go in
    // as they are, so the table must hold them already in single quotes.
    for (auto hash : table.script_hashes) {
        csp += ' ';
        csp += hash;
    }
    return csp;
}

std::optional<Served> serve(const AssetTable& table, std::string_view path) {
    const std::string p(path);
    // "/about" is tried as "/about", "/about.html", "/about/index.html" and then "/index.html", so
    // an unknown path gets the root page.
    const std::string candidates[] = {p, p + ".html", p + "/index.html", "/index.html"};
    for (const auto& candidate : candidates) {
        const AssetEntry* entry = table.find(candidate);
        if (entry == nullptr) continue;
        auto body = decompress(table, *entry);
        if (!body) return std::nullopt;
        Served out{candidate, content_type_for(candidate), std::move(*body), std::nullopt};
        if (candidate.ends_with(".html")) out.csp = content_security_policy(table);
        return out;
    }
    return std::nullopt;
}

}  // namespace kavrel::shell
