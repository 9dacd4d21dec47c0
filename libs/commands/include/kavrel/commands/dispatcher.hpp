#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/commands/args.hpp"
#include "kavrel/commands/shell.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/lock/guard.hpp"
#include "kavrel/rt/runtime.hpp"

// The one handler of the page's named commands: a table from name to command, each call run as its own task.
namespace kavrel::commands {

// A command's answer: its result as compact JSON text ("null" for none), or one error text shown unchanged.
using Answer = std::expected<std::string, std::string>;

// What every command runs with: the shared state and the runtime it runs on (for tasks it leaves behind).
struct Context {
    std::shared_ptr<core::AppCore> core;
    rt::Runtime* runtime = nullptr;
    // The desktop shell's own state; null without a desktop.
    std::shared_ptr<ShellState> shell;
    // Sends an event of the command's own (update-progress) to the page, from any thread; may be empty.
    std::function<void(std::string_view name, std::string payload_json)> emit;
    std::function<void()> exit_app;  // ends the program with code 0 (after an update hand-off); may be empty
};

// A command whose arguments have been read: runs the command body.
using Job = std::function<rt::Task<Answer>(Context ctx)>;

enum class Guard {
    Locked,  // refused with "App đang khoá" while the app is locked (after its arguments are read)
    Free,    // answered while locked
};

struct Command {
    std::string name;
    Guard guard = Guard::Locked;
    // Reads the arguments and binds them into the job, or gives the argument error text.
    std::function<std::expected<Job, std::string>(const Args& args)> bind;
    // What the argument may hold, fitted to what the command takes and checked while it is read: its values
    // (containers and their items alike) and the bytes of its texts (strings, keys, numbers as written).
    // Millions of values read first would take gigabytes. Past either, the call is refused with too_large
    // before the argument is built. max_values 0: the command takes no argument, and anything but the empty
    // object is refused unread.
    std::size_t max_values = 0;
    std::size_t max_text_bytes = 0;
    std::string too_large = {};
    // Where set, the refusal past the bound, made from the argument text (the routing counts its rules).
    std::function<std::string(std::string_view args)> too_large_for = {};
    // The key of a list of ids read straight from the argument's text, at most kIdListCost bytes for each
    // of its bytes; max_values bounds the other values. Empty: none.
    std::string_view id_list = {};

    std::string refusal(std::string_view args) const {
        return too_large_for ? too_large_for(args) : too_large;
    }
};

// The longest argument text any command takes: what the page's bridge carries in one call.
inline constexpr std::size_t kLargestArgument = std::size_t{64} << 20;
// What a list of ids read from its text costs at most, for each byte of the text: the text, and the
// eight bytes of each id of at least two ("1,").
inline constexpr std::size_t kIdListCost = 5;

class Table {
  public:
    // Adds a command; a name given twice, or a command that takes values without a bound on their bytes and
    // a refusal, is a programming fault (throws std::logic_error).
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    // Every name, in byte order.
    std::vector<std::string> names() const;

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Every command of the program, in one table.
Table make_table();

// The answer to a call of name whose argument is longer than any call carries: the command's own refusal
// of a long argument, the dispatcher's answer to a name it does not know, or (a command without arguments, or
// one no page sends so long an argument) "Lỗi nội bộ của app".
std::string too_large_refusal(const Table& table, std::string_view name);

// Runs one call to its answer: the exact name is looked up ("Command {name} not found" when unknown), the
// arguments read (args_json is the call's argument object as text; a text that is not JSON is refused with
// the reader's reason), the lock consulted for guarded commands, then the command runs. A programming fault
// inside answers "Lỗi nội bộ của app". Never throws.
rt::Task<Answer> dispatch(const Table& table, Context ctx, std::string name, std::string args_json);

// Starts dispatch as its own task on ctx.runtime and returns at once; reply gets the answer on a runtime
// thread.
void dispatch_detached(const Table& table, Context ctx, std::string name, std::string args_json,
                       std::function<void(Answer)> reply);

inline constexpr std::string_view kLocked = core::kAppLocked;
inline constexpr std::string_view kInternalError = "Lỗi nội bộ của app";

// Wraps a plain result for the answer: success as JSON text, failure as its text.
Answer answer_null(const std::expected<void, std::string>& result);

}  // namespace kavrel::commands
