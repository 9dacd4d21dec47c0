// The capped line reader over a real Unix socket pair: lines split across reads, what stays for the next
// line, the limit, and the ways a connection ends.
#include "kavrel/ipc/socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "kavrel/rt/runtime.hpp"

namespace kavrel::ipc {
namespace {

// A connected stream pair: an asynchronous reader and a plain descriptor to write to. The runtime
// is declared before the reader because the reader is built on its context and must be destroyed
// first.
struct Pair {
    rt::Runtime rt;
    LocalSocket reader{rt.context()};
    int writer = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        // From here the reader owns this descriptor and closes it; the other one is left to
        // close_writer.
        reader.assign(asio::local::stream_protocol(), fds[0]);
        writer = fds[1];
    }
    ~Pair() { close_writer(); }
    void send(std::string_view s) {
        ASSERT_EQ(::write(writer, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_writer() {
        if (writer >= 0) ::close(writer);
        // Makes a second call do nothing, so the destructor cannot close a number that has since
        // been reused.
        writer = -1;
    }
    ReadLine read(std::string& buffer, std::size_t limit = kLineLimit) {
        return rt.block_on(read_line(reader, buffer, limit));
    }
};

TEST(ReadLine, LinesCarryOverAndEnds) {
    Pair p;
    std::string buffer;
    p.send("{\"a\":1}\r\n{\"b\"");
    auto first = p.read(buffer);
    EXPECT_EQ(first.outcome, LineRead::Line);
    EXPECT_EQ(first.line, "{\"a\":1}\r\n");
    // Bytes read past the newline stay in the caller's buffer, so the same buffer must be passed
    // to the next read, which completes the line from them.
    EXPECT_EQ(buffer, "{\"b\"");
    p.send(":2}\n");
    auto second = p.read(buffer);
    EXPECT_EQ(second.line, "{\"b\":2}\n");
    EXPECT_TRUE(buffer.empty());
    p.send("half");
    p.close_writer();
    EXPECT_EQ(p.read(buffer).outcome, LineRead::Cut);

    Pair q;
    std::string empty;
    q.close_writer();
    EXPECT_EQ(q.read(empty).outcome, LineRead::Closed);
}

TEST(ReadLine, TheLimitCountsTheLineEnd) {
    for (std::size_t size : {kLineLimit - 1, kLineLimit, kLineLimit + 1}) {
        Pair p;
        std::string line(size - 1, 'x');
        line.push_back('\n');
        // Written from a second thread because a long line may not fit in the socket's buffer, and
        // the write would then block before the read began.
        std::thread writer([&] { p.send(line); });
        std::string buffer;
        auto r = p.read(buffer);
        writer.join();
        EXPECT_EQ(r.outcome, size <= kLineLimit ? LineRead::Line : LineRead::TooLong) << size;
        if (size <= kLineLimit) {
            EXPECT_EQ(r.line.size(), size);
        }
    }
}

}  // namespace
}  // namespace kavrel::ipc
