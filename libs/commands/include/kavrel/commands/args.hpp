#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"

// Reading a command's argument object. The page sends one object whose keys are the camelCase names of the
// command's parameters; a failure is the exact text the front end expects for a missing key or a value of
// the wrong form, and the command body does not run.
namespace kavrel::commands {

// Converts one JSON value into T, or the reader's reason ("invalid type: string \"***\", expected i64").
template <class T>
using ValueReader = std::expected<T, json::Error> (*)(const json::Value&);

// The standard value readers, with the reasons the front end's framework gives.
std::expected<std::int64_t, json::Error> read_i64(const json::Value& v);
std::expected<std::uint32_t, json::Error> read_u32(const json::Value& v);
std::expected<std::uint64_t, json::Error> read_u64(const json::Value& v);
std::expected<bool, json::Error> read_bool(const json::Value& v);
std::expected<std::string, json::Error> read_string(const json::Value& v);
std::expected<std::vector<std::int64_t>, json::Error> read_i64_list(const json::Value& v);

// A list of ids read straight from its JSON text (checked as JSON already), as read_i64_list reads it as a
// value: a million ids read as values first take over a hundred megabytes, read here eight bytes each.
std::expected<std::vector<std::int64_t>, json::Error> read_id_list(std::string_view text);

// A command's list of ids, read from the argument text before its other values.
struct IdList {
    std::string_view key;
    bool present = false;
    std::expected<std::vector<std::int64_t>, json::Error> ids;
};

// The refusal of an argument text that is not JSON: "invalid args for command `{name}`: {reason}".
std::string invalid_args(std::string_view command, const json::Error& reason);

class Args {
  public:
    // args is the call's argument object (anything else reads as an object without keys).
    Args(std::string_view command, const json::Value& args, IdList* ids = nullptr)
        : command_(command), args_(args), ids_(ids) {}

    std::string_view command() const { return command_; }
    // The value of key, or nullptr when absent. A key given twice is refused with the argument text
    // ("duplicate field `{key}`"), as inner records refuse it: no value of the two wins silently.
    std::expected<const json::Value*, std::string> find(std::string_view key) const;

    // A required argument: absent gives "command {name} missing required key {key}"; a value the reader
    // refuses (null included) gives "invalid args `{key}` for command `{name}`: {reason}".
    template <class T>
    std::expected<T, std::string> required(std::string_view key, ValueReader<T> read) const {
        auto found = find(key);
        if (!found) return std::unexpected(std::move(found.error()));
        const json::Value* v = *found;
        if (v == nullptr) return std::unexpected(missing(key));
        auto value = read(*v);
        if (!value) return std::unexpected(invalid(key, value.error()));
        return std::move(*value);
    }

    // An optional argument: absent or null is nullopt.
    template <class T>
    std::expected<std::optional<T>, std::string> optional(std::string_view key, ValueReader<T> read) const {
        auto found = find(key);
        if (!found) return std::unexpected(std::move(found.error()));
        const json::Value* v = *found;
        if (v == nullptr || v->is_null()) return std::optional<T>{};
        auto value = read(*v);
        if (!value) return std::unexpected(invalid(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

    // A required list of ids: the one read from the text where the command reads it so (taken from it, once),
    // else read from the value.
    std::expected<std::vector<std::int64_t>, std::string> ids(std::string_view key) const;

    // The two texts, for readers that go beyond the helpers above.
    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, const json::Error& reason) const;

  private:
    std::string_view command_;
    const json::Value& args_;
    IdList* ids_ = nullptr;
};

}  // namespace kavrel::commands
