#include "kavrel/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "kavrel/commands/register.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/json/parse.hpp"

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

// The values a JSON text holds at the least, counted without reading them: one more than its commas outside
// strings, as each parts two values or members.
std::size_t least_values(std::string_view text) {
    std::size_t commas = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == ',') {
            ++commas;
        }
    }
    return commas + 1;
}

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
            return std::unexpected(fmt::format("command {} takes no arguments", command.name));
        return empty;
    }
    if (least_values(text) > command.max_values) return std::unexpected(command.too_large);
    json::ParseOptions options;
    options.max_depth = 128;
    options.max_nodes = command.max_values;
    options.max_text_bytes = command.max_text_bytes;
    auto v = json::parse(text, options);
    if (!v) {
        if (v.error().message == json::kTooManyValues || v.error().message == json::kTextsTooLong)
            return std::unexpected(command.too_large);
        return std::unexpected(invalid_args(command.name, v.error()));
    }
    if (v->is_object()) return std::move(*v);
    return empty;
}

// The command's job with its arguments bound, or the argument error. The read arguments go before the job
// runs: a million ids read as JSON values take over a hundred megabytes.
std::expected<Job, std::string> bind_args(const Command& command, std::string args_json) {
    auto args_value = parse_args(command, args_json);
    args_json = {};
    if (!args_value) return std::unexpected(std::move(args_value.error()));
    return command.bind(Args(command.name, *args_value));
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
