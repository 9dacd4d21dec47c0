#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The front end compiled into the program: every file Brotli-compressed, sorted by path when the program
// is built, with the hash source of every script for the content security policy.
namespace kavrel::shell {

struct AssetEntry {
    std::string_view path;  // begins with "/"
    std::size_t offset;     // into the table's data
    std::size_t size;       // compressed
    std::size_t raw_size;
};

template <std::size_t N>
constexpr bool entries_sorted(const AssetEntry (&entries)[N]) {
    for (std::size_t i = 1; i < N; ++i)
        if (!(entries[i - 1].path < entries[i].path)) return false;
    return true;
}

struct AssetTable {
    std::span<const AssetEntry> entries;  // sorted by path
    const unsigned char* data;
    std::span<const std::string_view> script_hashes;  // "'sha256-…'"

    // The entry of exactly this path, or nullptr.
    const AssetEntry* find(std::string_view path) const;
};

// The table of the front end this program was built with.
extern const AssetTable app_assets;

// One answer of the app's scheme.
struct Served {
    std::string path;  // the table path that answered
    std::string_view content_type;
    std::string body;                // decompressed
    std::optional<std::string> csp;  // the Content-Security-Policy header, on ".html" answers
};

// The answer for a requested path: the path itself, else path + ".html", path + "/index.html", and
// "/index.html"; nothing when none is in the table (or an entry does not decompress).
std::optional<Served> serve(const AssetTable& table, std::string_view path);

// The content type of a file by its ending.
std::string_view content_type_for(std::string_view path);

// The policy of every page: everything from the app's own origin, images also from data: URLs, inline
// styles, and scripts only from the origin or with one of the table's hashes.
std::string content_security_policy(const AssetTable& table);

// The decompressed bytes of one entry, or nothing when they do not decompress to the recorded size.
std::optional<std::string> decompress(const AssetTable& table, const AssetEntry& entry);

}  // namespace kavrel::shell
