/*
 * Builds Unix socket addresses and splits a byte stream into lines. read_line looks for a line end
 * in the caller's buffer before it reads more, so the same buffer must be passed again for each
 * line of one connection.
 */
#include "kavrel/ipc/socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kavrel::ipc {

std::expected<sockaddr_un, int> unix_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, leaving a zero byte after the path.
    if (path.native().size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

asio::awaitable<ReadLine> read_line(LocalSocket& socket, std::string& buffer, std::size_t limit) {
    std::size_t scanned = 0;
    std::vector<char> chunk(8192);
    for (;;) {
        if (auto end = buffer.find('\n', scanned); end != std::string::npos && end < limit) {
            ReadLine read{LineRead::Line, buffer.substr(0, end + 1), {}};
            buffer.erase(0, end + 1);
            co_return read;
        }
        // Bytes already searched are not searched again.
        scanned = buffer.size();
        if (buffer.size() >= limit) co_return ReadLine{LineRead::TooLong, {}, {}};
        // The check above keeps this subtraction from wrapping, and the buffer never grows past
        // limit.
        auto room = std::min(chunk.size(), limit - buffer.size());
        auto reading = socket.async_read_some(asio::buffer(chunk.data(), room),
                                              asio::experimental::as_tuple(asio::use_awaitable));
        auto [ec, n] = co_await std::move(reading);
        buffer.append(chunk.data(), n);
        if (ec == asio::error::eof || (!ec && n == 0))
            co_return ReadLine{buffer.empty() ? LineRead::Closed : LineRead::Cut, {}, {}};
        if (ec) co_return ReadLine{LineRead::Failed, {}, ec};
    }
}

}  // namespace kavrel::ipc
