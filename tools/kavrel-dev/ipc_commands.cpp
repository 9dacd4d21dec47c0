// Subcommands over the socket protocol: the canonical line of a request or reply, for golden tests.
#include <cstdio>
#include <string_view>

#include "commands.hpp"
#include "kavrel/ipc/protocol.hpp"

namespace kavrel::dev {

namespace {

// Which direction to read: a request ("cmd") unless told otherwise; "auto" tries a request, then a reply.
enum class Direction { Auto, Request, Response };

bool direction_of(const Args& args, Direction& out) {
    out = Direction::Auto;
    if (args.empty()) return true;
    if (args.size() == 1 && args[0] == "request")
        out = Direction::Request;
    else if (args.size() == 1 && args[0] == "response")
        out = Direction::Response;
    else
        return false;
    return true;
}

template <typename Record>
int print(const std::expected<Record, ipc::IpcError>& record) {
    if (!record) {
        std::fprintf(stderr, "%s\n", ipc::to_text(record.error()).c_str());
        return 1;
    }
    auto line = ipc::encode(*record);
    if (!line) {
        std::fprintf(stderr, "%s\n", ipc::to_text(line.error()).c_str());
        return 1;
    }
    std::fwrite(line->data(), 1, line->size(), stdout);
    return 0;
}

int run(const Args& args, std::string_view input) {
    Direction d;
    if (!direction_of(args, d)) {
        std::fputs("usage: [request | response]\n", stderr);
        return 2;
    }
    if (d == Direction::Request) return print(ipc::decode_request(input));
    if (d == Direction::Response) return print(ipc::decode_response(input));
    if (auto r = ipc::decode_request(input)) return print(r);
    return print(ipc::decode_response(input));
}

}  // namespace

int ipc_encode(const Args& args) {
    // Any JSON layout on input; one trailing line end is not part of the record.
    auto input = read_stdin();
    while (!input.empty() && (input.back() == '\n' || input.back() == '\r' || input.back() == ' '))
        input.pop_back();
    return run(args, input);
}

int ipc_decode(const Args& args) {
    return run(args, read_stdin());
}

}  // namespace kavrel::dev
