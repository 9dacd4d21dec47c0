#include "kavrel/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "json_scan.hpp"
#include "kavrel/commands/args.hpp"
#include "kavrel/commands/register.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::commands {

void Table::add(Command command) {
    std::string name = command.name;
    if (command.max_values != 0 && (command.max_text_bytes == 0 || command.too_large.empty()))
        throw std::logic_error("command registered without a bound on its argument: " + name);
    if (!commands_.emplace(name, std::move(command)).second)
        throw std::logic_error("command registered twice: " + name);
}

const Command* Table::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, command] : commands_) out.push_back(name);
    return out;
}

Table make_table() {
    Table table;
    register_platform_commands(table);
    register_list_commands(table);
    register_connection_commands(table);
    register_network_commands(table);
    register_check_commands(table);
    register_settings_commands(table);
    register_update_commands(table);
    return table;
}

namespace {

constexpr std::string_view kNoArguments = "no arguments are read";

// Whether the text is the empty object, white space aside.
bool empty_object(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r";
    auto rest = [&](std::size_t from) { return std::min(text.find_first_not_of(kBlank, from), text.size()); };
    std::size_t open = rest(0);
    if (open == text.size() || text[open] != '{') return false;
    std::size_t close = rest(open + 1);
    return close < text.size() && text[close] == '}' && rest(close + 1) == text.size();
}

// The page's argument object; JSON that is not an object reads as one without keys. A text that is not JSON
// is refused, and so is one past the command's bound, before its values are built: one plainly too long
// before any is read, as the values read up to the limit would take many times the text.
std::expected<json::Value, std::string> parse_args(const Command& command, std::string_view text) {
    json::Value empty;
    empty.type = json::Type::Object;
    if (command.max_values == 0) {
        if (!empty_object(text))
            return std::unexpected(invalid_args(command.name, json::Error{std::string(kNoArguments), {}}));
        return empty;
    }
    if (least_values(text) > command.max_values) return std::unexpected(command.refusal(text));
    json::ParseOptions options;
    options.max_depth = 128;
    options.max_nodes = command.max_values;
    options.max_text_bytes = command.max_text_bytes;
    auto v = json::parse(text, options);
    if (!v) {
        if (v.error().message == json::kTooManyValues || v.error().message == json::kTextsTooLong)
            return std::unexpected(command.refusal(text));
        return std::unexpected(invalid_args(command.name, v.error()));
    }
    if (v->is_object()) return std::move(*v);
    return empty;
}

// Where the byte at `at` of the text stands (1-based column in bytes), as the reader counts.
json::Pos position(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const auto line_start = before.rfind('\n');
    const std::size_t lines = static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return {static_cast<std::uint32_t>(lines + 1), static_cast<std::uint32_t>(column)};
}

// A position in a piece read alone, moved to where the piece stands in the whole text (its first byte at
// `base`). The reader's "column 0" of nothing read yet stays before the piece.
json::Pos moved(json::Pos p, json::Pos base) {
    if (p.line == 0) return p;
    if (p.line == 1) return {base.line, base.column + p.column - 1};
    return {base.line + p.line - 1, p.column};
}

// Moves every position of a value read alone, and counts its values.
std::size_t move_positions(json::Value& v, json::Pos base) {
    v.end = moved(v.end, base);
    std::size_t values = 1;
    for (auto& item : v.array) values += move_positions(item, base);
    for (auto& m : v.object) {
        m.key_end = moved(m.key_end, base);
        values += move_positions(m.value, base);
    }
    return values;
}

// The argument of a command that takes a list of ids: the list is read straight from its text, the other
// members as values within the command's bound, each where it stands. A million ids cost their eight bytes
// each, not a value each.
std::expected<json::Value, std::string> parse_with_ids(const Command& command, std::string_view text,
                                                       IdList& ids) {
    json::Value object;
    object.type = json::Type::Object;
    json::ParseOptions options;
    options.max_depth = 128;
    options.outline_numbers = true;
    auto outline = json::parse_outline(text, options);
    if (!outline) return std::unexpected(invalid_args(command.name, outline.error()));
    if (outline->type != json::Type::Object) return object;
    // What the argument holds, as the reader of the whole would count it: values, and bytes of texts (keys,
    // strings and numbers as written; a piece's whole text at most).
    std::size_t values = 1, bytes = command.max_text_bytes;
    auto spend = [&bytes](std::size_t n) {
        if (n > bytes) return false;
        bytes -= n;
        return true;
    };
    for (auto& m : outline->members) {
        if (!spend(m.key.size())) return std::unexpected(command.refusal(text));
        const bool id_list = m.key == command.id_list && !ids.present;
        if (id_list) {
            ids.present = true;
            if (!spend(m.text.size())) return std::unexpected(command.refusal(text));
            ids.ids = read_id_list(m.text);
            m.text = "[]";  // kept as a member, so that a repeat of the key is refused as any other
        }
        if (values + least_values(m.text) > command.max_values) return std::unexpected(command.refusal(text));
        json::ParseOptions piece;
        piece.max_depth = 127;
        piece.max_nodes = command.max_values - values;
        piece.max_text_bytes = std::max<std::size_t>(1, bytes);
        auto v = json::parse(m.text, piece);
        if (!v) return std::unexpected(command.refusal(text));
        if (!id_list) {
            values +=
                move_positions(*v, position(text, static_cast<std::size_t>(m.text.data() - text.data())));
            bytes -= std::min(bytes, m.text.size());
        }
        if (values > command.max_values) return std::unexpected(command.refusal(text));
        object.object.push_back(json::Member{std::move(m.key), m.key_end, std::move(*v)});
    }
    return object;
}

// The command's job with its arguments bound, or the argument error. The read arguments go before the job
// runs: a million ids read as JSON values take over a hundred megabytes.
std::expected<Job, std::string> bind_args(const Command& command, std::string args_json) {
    IdList ids{command.id_list, false, std::vector<std::int64_t>{}};
    auto args_value =
        command.id_list.empty() ? parse_args(command, args_json) : parse_with_ids(command, args_json, ids);
    args_json = {};
    if (!args_value) return std::unexpected(std::move(args_value.error()));
    return command.bind(Args(command.name, *args_value, command.id_list.empty() ? nullptr : &ids));
}

rt::Task<Answer> run(const Command& command, Context ctx, std::string args_json) {
    auto job = bind_args(command, std::move(args_json));
    if (!job) co_return std::unexpected(std::move(job.error()));
    if (command.guard == Guard::Locked) {
        auto open = core::ensure_unlocked(*ctx.core);
        if (!open) co_return std::unexpected(std::move(open.error()));
    }
    co_return co_await (*job)(std::move(ctx));
}

}  // namespace

rt::Task<Answer> dispatch(const Table& table, Context ctx, std::string name, std::string args_json) {
    const Command* command = table.find(name);
    if (command == nullptr) co_return std::unexpected(fmt::format("Command {} not found", name));
    try {
        co_return co_await run(*command, std::move(ctx), std::move(args_json));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kavrel: command %s failed: %s\n", name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "kavrel: command %s failed\n", name.c_str());
    }
    co_return std::unexpected(std::string(kInternalError));
}

std::string too_large_refusal(const Table& table, std::string_view name) {
    const Command* command = table.find(name);
    if (command == nullptr) return fmt::format("Command {} not found", name);
    // No page sends a long argument to a command that reads none.
    if (command->max_values == 0) return std::string(kInternalError);
    return command->refusal({});
}

namespace {
rt::Task<void> answer_to(const Table& table, Context ctx, std::string name, std::string args_json,
                         std::function<void(Answer)> reply) {
    Answer answer = co_await dispatch(table, std::move(ctx), std::move(name), std::move(args_json));
    reply(std::move(answer));
}
}  // namespace

void dispatch_detached(const Table& table, Context ctx, std::string name, std::string args_json,
                       std::function<void(Answer)> reply) {
    rt::Runtime* runtime = ctx.runtime;
    runtime->spawn(answer_to(table, std::move(ctx), std::move(name), std::move(args_json), std::move(reply)));
}

Answer answer_null(const std::expected<void, std::string>& result) {
    if (!result) return std::unexpected(result.error());
    return std::string("null");
}

}  // namespace kavrel::commands
