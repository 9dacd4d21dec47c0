// The dispatcher over a real AppCore: names, argument texts, the lock guard and faults inside a command.
#include "kavrel/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.hpp"
#include "kavrel/json/parse.hpp"

namespace kavrel::commands::test {
namespace {

// A table of made-up commands that exercise the dispatcher alone. echo_id takes at most eight values and 16
// bytes of texts.
Table probe_table() {
    Table t;
    Command echo{"echo_id", Guard::Locked, [](const Args& args) -> std::expected<Job, std::string> {
                     auto id = args.required("id", read_i64);
                     if (!id) return std::unexpected(id.error());
                     auto note = args.optional("note", read_string);
                     if (!note) return std::unexpected(note.error());
                     return Job([id = *id, note = *note](Context) -> rt::Task<Answer> {
                         co_return std::to_string(id) + (note ? "" : "");
                     });
                 }};
    echo.max_values = 8;
    echo.max_text_bytes = 16;
    echo.too_large = "echo_id: too large";
    t.add(std::move(echo));
    t.add({"free", Guard::Free, [](const Args&) -> std::expected<Job, std::string> {
               return Job([](Context) -> rt::Task<Answer> { co_return std::string("true"); });
           }});
    t.add({"throws", Guard::Free, [](const Args&) -> std::expected<Job, std::string> {
               return Job([](Context) -> rt::Task<Answer> {
                   throw std::runtime_error("boom");
                   co_return std::string("null");
               });
           }});
    return t;
}

TEST(Dispatcher, NamesArgumentsLockAndFaults) {
    Harness h;
    Table t = probe_table();
    auto call = [&](std::string name, std::string args) {
        return h.runtime.block_on(dispatch(t, h.context(), std::move(name), std::move(args)));
    };
    struct Case {
        std::string name, args;
        Answer want;
    };
    const Case cases[] = {
        {"echo_id", R"({"id":5})", "5"},
        {"echo_id", R"({"id":5,"note":null})", "5"},
        {"Echo_id", R"({"id":5})", std::unexpected("Command Echo_id not found")},
        {"echo_id ", R"({"id":5})", std::unexpected("Command echo_id  not found")},
        {"echo_id", R"({})", std::unexpected("command echo_id missing required key id")},
        // A text that is not JSON is refused as such; JSON that is not an object has no keys.
        {"echo_id", R"(not json)",
         std::unexpected("invalid args for command `echo_id`: expected ident at line 1 column 2")},
        {"echo_id", "id=5",
         std::unexpected("invalid args for command `echo_id`: expected value at line 1 column 1")},
        {"echo_id", "",
         std::unexpected("invalid args for command `echo_id`: EOF while parsing a value at line 1 column 0")},
        {"echo_id", R"({"id":5)",
         std::unexpected(
             "invalid args for command `echo_id`: EOF while parsing an object at line 1 column 7")},
        {"echo_id", "[5]", std::unexpected("command echo_id missing required key id")},
        {"echo_id", R"({"id":"5"})",
         std::unexpected(
             "invalid args `id` for command `echo_id`: invalid type: string \"***\", expected i64")},
        {"echo_id", R"({"id":null})",
         std::unexpected("invalid args `id` for command `echo_id`: invalid type: null, expected i64")},
        {"echo_id", R"({"id":1,"note":7})",
         std::unexpected(
             "invalid args `note` for command `echo_id`: invalid type: integer `7`, expected a string")},
        // A repeated key is refused at the second one, wherever it stands; one the command does not read is
        // ignored like any unknown key.
        {"echo_id", R"({"id":5,"id":6})",
         std::unexpected(
             "invalid args `id` for command `echo_id`: duplicate field `id` at line 1 column 12")},
        {"echo_id", R"({"id":5,"note":null,"note":"a"})",
         std::unexpected(
             "invalid args `note` for command `echo_id`: duplicate field `note` at line 1 column 26")},
        {"echo_id", "{\"id\":5,\n\"id\":\"x\"}",
         std::unexpected("invalid args `id` for command `echo_id`: duplicate field `id` at line 2 column 4")},
        {"echo_id", R"({"id":5,"x":1,"x":2})", "5"},
        // The bound, values and bytes of texts (keys, strings, numbers as written), to the value and byte.
        {"echo_id", R"({"id":5,"x":[0,0,0,0,0]})", "5"},
        {"echo_id", R"({"id":5,"x":[0,0,0,0,0,0]})", std::unexpected("echo_id: too large")},
        {"echo_id", R"({"id":12345,"note":"abcde"})", "12345"},
        {"echo_id", R"({"id":12345,"note":"abcdef"})", std::unexpected("echo_id: too large")},
        {"echo_id", R"({"id":123456,"note":"abcde"})", std::unexpected("echo_id: too large")},
        {"echo_id", R"({"id":12345,"note":"\u00e9\u00e9a"})", "12345"},
        {"echo_id", R"({"id":12345,"note":"\u00e9\u00e9\u00e9"})", std::unexpected("echo_id: too large")},
        // A command without arguments takes the empty object alone, unread.
        {"free", "{}", "true"},
        {"free", " {\n\t} ", "true"},
        {"free", "null", std::unexpected("invalid args for command `free`: no arguments are read")},
        {"free", "[]", std::unexpected("invalid args for command `free`: no arguments are read")},
        {"free", R"({"a":1})", std::unexpected("invalid args for command `free`: no arguments are read")},
        {"free", "{} x", std::unexpected("invalid args for command `free`: no arguments are read")},
        {"free", "{", std::unexpected("invalid args for command `free`: no arguments are read")},
        {"throws", "{}", std::unexpected("Lỗi nội bộ của app")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args;
    }
}

TEST(Dispatcher, GuardedCommandsAreRefusedWhileLockedAfterTheirArguments) {
    Harness h;
    Table t = probe_table();
    auto call = [&](std::string name, std::string args) {
        return h.runtime.block_on(dispatch(t, h.context(), std::move(name), std::move(args)));
    };
    EXPECT_EQ(call("echo_id", R"({"id":5})"), Answer("5"));
    h.core().lock.locked = true;
    EXPECT_EQ(call("echo_id", R"({"id":5})"), Answer(std::unexpected("App đang khoá")));
    EXPECT_EQ(call("echo_id", R"({})"), Answer(std::unexpected("command echo_id missing required key id")))
        << "arguments are read before the lock is consulted";
    EXPECT_EQ(call("free", "{}"), Answer("true"));
}

TEST(Dispatcher, ANameRegisteredTwiceOrAnArgumentWithoutItsBoundIsAFault) {
    Table t = probe_table();
    EXPECT_THROW(t.add({"free", Guard::Free, nullptr}), std::logic_error);
    Command values_alone{"values_alone", Guard::Free, nullptr};
    values_alone.max_values = 4;
    values_alone.too_large = "too large";
    EXPECT_THROW(t.add(values_alone), std::logic_error);
    values_alone.max_text_bytes = 4;
    values_alone.too_large.clear();
    EXPECT_THROW(t.add(values_alone), std::logic_error);
}

// Every command of the program, its argument just past its bound and at it, with the app locked so that
// nothing runs: past it, in values or in bytes of texts, it is refused with the command's text before it
// is built; at it, it is read (and the lock, or a missing key, answers). A command without arguments
// refuses any.
TEST(Dispatcher, EveryCommandBoundsItsArgumentWhileItIsRead) {
    Harness h;
    h.core().lock.locked = true;
    const Table table = make_table();
    // {"x":[0,...]} of exactly n values, and {"x":"..."} of exactly n bytes of texts.
    auto values = [](std::size_t n) {
        std::string out = R"({"x":[)";
        for (std::size_t i = 2; i < n; ++i) out += i == 2 ? "0" : ",0";
        return out + "]}";
    };
    auto bytes = [](std::size_t n) { return R"({"x":")" + std::string(n - 1, 'b') + "\"}"; };
    for (const auto& name : table.names()) {
        SCOPED_TRACE(name);
        const Command& command = *table.find(name);
        if (command.max_values == 0) {
            const std::string refused = "invalid args for command `" + name + "`: no arguments are read";
            EXPECT_EQ(h.call(name, R"({"x":1})"), Answer(std::unexpected(refused)));
            EXPECT_EQ(h.call(name, bytes(1'000'000)), Answer(std::unexpected(refused)));
            EXPECT_NE(h.call(name, "{}"), Answer(std::unexpected(refused)));
            continue;
        }
        for (const std::string& args : {values(command.max_values + 1), bytes(command.max_text_bytes + 1)})
            EXPECT_EQ(h.call(name, args), Answer(std::unexpected(command.refusal(args))));
        for (const std::string& args : {values(command.max_values), bytes(command.max_text_bytes)})
            EXPECT_NE(h.call(name, args), Answer(std::unexpected(command.refusal(args))));
    }
}

}  // namespace
}  // namespace kavrel::commands::test
