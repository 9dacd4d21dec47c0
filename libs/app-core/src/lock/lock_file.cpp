/*
 * Reads and writes the lock record, which holds the password hash, the failure count and the end
 * of the block, as JSON. Parsing fills a fresh record and gives it back only when each field
 * present has the right type, so a half-read record does not get out.
 */
#include "kavrel/core/lock/lock_file.hpp"
#include "kavrel/platform/read_file.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kavrel/core/settings.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/runner/write_config.hpp"

namespace kavrel::core {

namespace {

// Null is a valid value and means that no password is set. The string's form is not examined here;
// verify_lock_password parses it when a password is tested.
bool read_hash(const json::Value& v, LockFile& out) {
    if (v.is_null()) return out.hash.reset(), true;
    if (!v.is_string()) return false;
    out.hash = v.text;
    return true;
}

bool read_failures(const json::Value& v, LockFile& out) {
    // The upper bound keeps the narrowing cast below from changing the count.
    if (v.type != json::Type::Uint || v.uinteger > 0xFFFFFFFFull) return false;
    out.failures = static_cast<std::uint32_t>(v.uinteger);
    return true;
}

bool read_blocked(const json::Value& v, LockFile& out) {
    if (v.type != json::Type::Uint) return false;
    out.blocked_until = v.uinteger;
    return true;
}

}  // namespace

// Takes an array of exactly hash, failures and blockedUntil, or an object with those keys in any
// order. Unknown keys are skipped and missing ones keep their defaults.
std::optional<LockFile> parse_lock_file(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    LockFile out;
    if (v->is_array()) {
        const auto& a = v->array;
        if (a.size() != 3 || !read_hash(a[0], out) || !read_failures(a[1], out) || !read_blocked(a[2], out))
            return std::nullopt;
        return out;
    }
    if (!v->is_object()) return std::nullopt;
    std::array<bool, 3> seen{};
    for (const auto& m : v->object) {
        int index = m.key == "hash" ? 0 : m.key == "failures" ? 1 : m.key == "blockedUntil" ? 2 : -1;
        if (index < 0) continue;
        // A repeated key refuses the whole text instead of letting the last value win.
        if (seen[index]) return std::nullopt;
        seen[index] = true;
        bool ok = index == 0   ? read_hash(m.value, out)
                  : index == 1 ? read_failures(m.value, out)
                               : read_blocked(m.value, out);
        if (!ok) return std::nullopt;
    }
    return out;
}

LockFile LockFile::load(const std::filesystem::path& path) {
    auto text = platform::read_file(path);
    if (!text) return LockFile{};
    return parse_lock_file(*text).value_or(LockFile{});
}

std::expected<void, std::string> LockFile::save(const std::filesystem::path& path) const {
    json::Doc doc = json::Doc::object();
    // A missing hash is written as an explicit null, which read_hash accepts.
    doc["hash"] = hash ? json::Doc(*hash) : json::Doc(nullptr);
    doc["failures"] = failures;
    doc["blockedUntil"] = blocked_until;
    auto written = runner::write_config(path, doc);
    if (!written) return std::unexpected(fmt::format(fmt::runtime(kSaveFileFailed), written.error().text()));
    return {};
}

}  // namespace kavrel::core
