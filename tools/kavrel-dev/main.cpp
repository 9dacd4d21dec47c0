// kavrel-dev: a developer's command line over the pure functions of the libraries, for golden tests and for
// checking the system from outside. Not installed for users.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string_view>

#include "commands.hpp"

namespace kavrel::dev {

// In blocks: a character at a time through the synchronised stream took seconds for a text of 100 MB.
std::string read_stdin() {
    // Holds the bytes exactly as read, line ends included; empty input gives an empty string.
    std::string out;
    char block[1 << 16];
    // The last block is usually short: read() then reports failure although gcount() is above 0,
    // and the second test keeps those bytes. For 65546 bytes the rounds add 65536 and 10, and the
    // next one gets 0 and stops.
    while (std::cin.read(block, sizeof block) || std::cin.gcount() > 0)
        out.append(block, static_cast<std::size_t>(std::cin.gcount()));
    return out;
}

namespace {

// A row ties the name typed on the command line to its function. The usage text repeats the name
// at its start, because usage() prints that text alone.
struct Command {
    std::string_view name;
    int (*run)(const Args&);
    std::string_view usage;
};

// One line per subcommand.
constexpr Command commands[] = {
    {"proxy-json", proxy_json, "proxy-json < record.json          canonical JSON of a proxy record"},
    {"dedupe-key", dedupe_key, "dedupe-key < record.json          dedupe key of a proxy record"},
    {"routing-normalize", routing_normalize, "routing-normalize < routing.json  canonical routing settings"},
    {"routing-compile", routing_compile,
     "routing-compile < routing.json    compiled routing: {mode, rules: [{target, action}], bypass: "
     "[target]},"
     " target = {kind, value[, package]}"},
    {"rule-value", rule_value,
     "rule-value KIND TEXT              canonical text of a rule value or bypass line"},
    {"sign-verify", sign_verify,
     "sign-verify KEY|- VER SHA256 SIG [full | partial N=SHA256...]  verify outcome"},
    {"import-line", import_line,
     "import-line [--socks5] LINE        proxy record JSON of one line, or its refusal"},
    {"import", import_text, "import [--socks5] < text           import outcome as JSON"},
    {"export", export_link, "export < record.json               share link or WireGuard text of a record"},
    {"ipc-encode", ipc_encode,
     "ipc-encode [request|response] < record.json  the record's line on the socket"},
    {"ipc-decode", ipc_decode,
     "ipc-decode [request|response] < line  the decoded record, or the protocol error"},
    {"config", config, "config PROXY.json|- OPTIONS.json|-   engine document for a proxy and run options"},
    {"settings-load", settings_load, "settings-load < settings.json      settings as read and saved"},
    {"store-check", store_check, "store-check DB KEYFILE             open a store, read every row, count"},
    {"invoke", invoke,
     "invoke --data DIR [--clipboard FILE] [--test-config FILE] [--seal-key FILE] [--timing] < lines  run "
     "COMMAND ARGS_JSON lines through the dispatcher (--timing: each answer's time and size instead)"},
    {"check-config", check_config,
     "check-config PATH                  ok, or why sing-box refuses the document"},
};

// Returns the exit code for wrong usage, so that main can pass it straight on.
int usage() {
    std::fputs("usage: kavrel-dev COMMAND [ARGS]\n", stderr);
    // A string_view need not end in a zero byte, so its length is passed as the precision, which
    // printf takes as an int.
    for (const auto& c : commands)
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
    return 2;
}

}  // namespace
}  // namespace kavrel::dev

// The first argument picks the subcommand by exact match, and the function's return value becomes
// the exit code. A missing or unknown name prints the list.
int main(int argc, char** argv) {
    using namespace kavrel::dev;
    if (argc < 2) return usage();
    std::string_view name = argv[1];
    // The subcommand sees only what follows its name. With argc 2 both pointers are equal and the
    // list is empty.
    Args args(argv + 2, argv + argc);
    for (const auto& c : commands)
        if (c.name == name) return c.run(args);
    return usage();
}
