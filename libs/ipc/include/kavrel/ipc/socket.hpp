#pragma once

#include <sys/un.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kavrel/ipc/protocol.hpp"
#include "kavrel/rt/asio.hpp"

// Where the service listens and how both programs read its lines.
namespace kavrel::ipc {

inline constexpr std::string_view kSocketPath = "/run/kavrel/service.sock";
// The service's process id, written by the service beside its socket (root-owned, 0644) for machines where
// systemd cannot name the service's main process.
inline constexpr std::string_view kPidFileName = "service.pid";

inline std::filesystem::path pid_file_for(const std::filesystem::path& socket) {
    return socket.parent_path() / kPidFileName;
}

using LocalSocket = asio::local::stream_protocol::socket;

// The socket address of path, or ENAMETOOLONG when it does not fit.
std::expected<sockaddr_un, int> unix_address(const std::filesystem::path& path);

enum class LineRead {
    Line,     // a whole line, its "\n" included
    Closed,   // the peer closed before a byte of the line came
    Cut,      // the peer closed in the middle of a line
    TooLong,  // limit bytes came without a "\n"
    Failed,   // a read error (error says which)
};

struct ReadLine {
    LineRead outcome = LineRead::Closed;
    std::string line;
    std::error_code error;
};

// Reads up to and including the next "\n", at most limit bytes, keeping what follows it in buffer for the
// next line. The caller bounds the time it may take.
asio::awaitable<ReadLine> read_line(LocalSocket& socket, std::string& buffer, std::size_t limit = kLineLimit);

}  // namespace kavrel::ipc
