// Failure reading: every rule of the classification in its order.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "kavrel/check/error.hpp"
#include "kavrel/check/probe.hpp"

namespace kavrel::check {
namespace {

TransportError err(CURLcode code, std::string message = {}, long proxy = 0, long connect = 0, int os = 0) {
    return TransportError{code, std::move(message), proxy, connect, os};
}

TEST(Classify, EveryRuleInOrder) {
    struct Case {
        std::string name;
        TransportError e;
        CheckError want;
    };
    const Case cases[] = {
        {"407 from CONNECT", err(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 407", 0, 407),
         error::Auth{}},
        {"auth phrase any case", err(CURLE_RECV_ERROR, "Proxy Authorization REQUIRED"), error::Auth{}},
        {"socks user rejected", err(CURLE_PROXY, "", CURLPX_USER_REJECTED), error::Auth{}},
        {"auth beats time-out", err(CURLE_OPERATION_TIMEDOUT, "credentials not accepted, timed out"),
         error::Auth{}},
        {"errno time-out", err(CURLE_COULDNT_CONNECT, "", 0, 0, ETIMEDOUT), error::Timeout{}},
        {"curl time-out", err(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 10000 ms"),
         error::Timeout{}},
        {"resolve", err(CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: x.invalid"), error::Resolve{}},
        {"socks 1", err(CURLE_PROXY, "", CURLPX_REPLY_GENERAL_SERVER_FAILURE),
         error::Protocol{"proxy SOCKS báo lỗi chung"}},
        {"socks 2", err(CURLE_PROXY, "", CURLPX_REPLY_NOT_ALLOWED),
         error::Protocol{"proxy SOCKS không cho phép kết nối"}},
        {"socks 3", err(CURLE_PROXY, "", CURLPX_REPLY_NETWORK_UNREACHABLE),
         error::Protocol{"proxy SOCKS không tới được mạng đích"}},
        {"socks 4", err(CURLE_PROXY, "", CURLPX_REPLY_HOST_UNREACHABLE),
         error::Protocol{"proxy SOCKS không tới được máy đích"}},
        {"socks 5", err(CURLE_PROXY, "", CURLPX_REPLY_CONNECTION_REFUSED),
         error::Protocol{"máy đích từ chối kết nối qua proxy SOCKS"}},
        {"socks 6", err(CURLE_PROXY, "", CURLPX_REPLY_TTL_EXPIRED),
         error::Protocol{"proxy SOCKS báo hết TTL"}},
        {"socks 7", err(CURLE_PROXY, "", CURLPX_REPLY_COMMAND_NOT_SUPPORTED),
         error::Protocol{"proxy SOCKS không hỗ trợ lệnh CONNECT"}},
        {"socks 8", err(CURLE_PROXY, "", CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED),
         error::Protocol{"proxy SOCKS không hỗ trợ kiểu địa chỉ"}},
        {"tunnel refused", err(CURLE_RECV_ERROR, "CONNECT tunnel failed, response 403", 0, 403),
         error::Protocol{"proxy từ chối mở đường hầm CONNECT"}},
        {"refused errno deep", err(CURLE_SEND_ERROR, "", 0, 0, ECONNREFUSED), error::Connect{}},
        {"refused text", err(CURLE_RECV_ERROR, "Connection refused"), error::Connect{}},
        {"could not connect", err(CURLE_COULDNT_CONNECT), error::Connect{}},
        {"other", err(CURLE_GOT_NOTHING, "Empty reply from server"),
         error::Protocol{"Server returned nothing (no headers, no data): Empty reply from server"}},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_transport_error(c.e, {}), c.want) << c.name;
}

TEST(Classify, UnrecognisedTextIsRedactedAndNotRepeated) {
    auto e = err(CURLE_RECV_ERROR, "bad reply from http://alice:s3cr3t@proxy.example:8080/ with s3cr3t");
    EXPECT_EQ(classify_transport_error(e, {"s3cr3t"}),
              CheckError(error::Protocol{"Failure when receiving data from the peer: bad reply from "
                                         "http://***@proxy.example:8080/ with ***"}));
    // The secrets of a direct check, the user name too, in any spelling.
    EXPECT_EQ(classify_transport_error(err(CURLE_RECV_ERROR, "user alice.user sent p%40ss%2Fword"),
                                       direct_secrets(model::protocol::Socks5{"alice.user", "p@ss/word"})),
              CheckError(error::Protocol{"Failure when receiving data from the peer: user *** sent ***"}));
    // A detailed message already inside the error's own text is not added again.
    EXPECT_EQ(joined_text(err(CURLE_GOT_NOTHING, "nothing")),
              "Server returned nothing (no headers, no data)");
}

// Credentials of a few characters or of common words: the client's text keeps its words, those that hold
// the credential too ("10800", "latest"), and loses the credential where it stands alone.
TEST(Classify, ShortAndCommonWordCredentialsLeaveTheTextReadable) {
    struct Row {
        std::vector<std::string> secrets;
        std::string detail;
        std::string shown;
    };
    const Row rows[] = {
        {{"u", "e"}, "reset by peer e for user u", "reset by peer *** for user ***"},
        {{"u", "e"}, "unexpected eof reading the header", "unexpected eof reading the header"},
        {{"de", "1080"}, "de1.example.com:10800 said de", "de1.example.com:10800 said ***"},
        {{"admin", "test"}, "user admin rejected: latest test", "user *** rejected: latest ***"},
    };
    for (const auto& row : rows) {
        auto got = classify_transport_error(err(CURLE_RECV_ERROR, row.detail), row.secrets);
        EXPECT_EQ(got, CheckError(error::Protocol{"Failure when receiving data from the peer: " + row.shown}))
            << row.detail;
    }
}

TEST(Texts, EveryVariant) {
    EXPECT_EQ(text(error::Timeout{}), "Hết thời gian chờ");
    EXPECT_EQ(text(error::Auth{}), "Sai tên đăng nhập hoặc mật khẩu proxy");
    EXPECT_EQ(text(error::Connect{}), "Không kết nối được tới proxy");
    EXPECT_EQ(text(error::Resolve{}), "Không phân giải được tên máy chủ");
    EXPECT_EQ(text(error::NeedsCore{}),
              "Chưa kiểm tra trực tiếp được loại proxy này (cần chạy qua lõi sing-box)");
    EXPECT_EQ(text(error::Protocol{"x"}), "Lỗi giao thức: x");
    EXPECT_EQ(text(error::Cancelled{}), "Đã huỷ");
}

}  // namespace
}  // namespace kavrel::check
