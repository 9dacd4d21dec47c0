/*
 * Builds one line of proxy text from an index alone, so the same indexes give the same input on
 * every run. The index yields a host, a UUID and a port, then its remainder by 12 picks the shape
 * they are written in. The result has no line break, so a caller joining lines adds its own.
 */
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "kavrel/text/base64.hpp"

// The pasted lines the import and list benchmarks share.
namespace kavrel::bench {

// Mixed lines as providers hand them out: every scheme, plain lines in their orders, a few refusals.
inline std::string line_for(std::size_t i) {
    // The last part runs from 1 to 250, never 0; index 15 gives 25.2.1.16.
    std::string host = fmt::format("{}.{}.{}.{}", 10 + i % 200, (i / 7) % 250, (i / 13) % 250, i % 250 + 1);
    std::string uuid = fmt::format("{:08x}-4b5a-6978-8796-a5b4c3d2e1f0", static_cast<unsigned>(i));
    // Stays within 1000 to 60999, so it always fits a 16-bit port.
    unsigned port = 1000 + static_cast<unsigned>(i % 60000);
    switch (i % 12) {
        case 0:
            return fmt::format("socks5://user{}:pass{}@{}:{}#node%20{}", i, i, host, port, i);
        case 1:
            // The password itself holds a colon, so splitting at every colon would cut it in two.
            return fmt::format("{}:{}:user{}:pa:ss{}", host, port, i, i);
        case 2:
            return fmt::format("user{}:pw{}@{}:{}", i, i, host, port);
        case 3:
            // The index is padded on the left with K to 43 characters, the length of a 32-byte key
            // in unpadded base64.
            return fmt::format(
                "vless://"
                "{}@{}:{}?security=reality&pbk={:K>43}&sid=ab&sni=x.example&fp=chrome&type=grpc&serviceName="
                "svc#"
                "R{}",
                uuid, host, port, i, i);
        case 4:
            return fmt::format(
                "trojan://secret{}@{}:{}?sni=t.example&type=ws&path=%2Fws&host=cdn.example#T{}", i, host,
                port, i);
        case 5:
            // Only the method and password are encoded; host and port stay readable.
            return "ss://" +
                   text::encode_base64(fmt::format("aes-256-gcm:pw{}", i), text::kBase64UrlUnpadded) +
                   fmt::format("@{}:{}#S{}", host, port, i);
        case 6:
            return "vmess://" +
                   text::encode_base64(fmt::format(
                       R"({{"add":"{}","port":{},"id":"{}","aid":0,"net":"ws","path":"/w","tls":"tls","sni":"v.example","ps":"V{}"}})",
                       host, port, uuid, i));
        case 7:
            return fmt::format("hy2://pw{}@{}:{},5000-6000/?obfs-password=o&up=100%20Mbps&down=1g#H{}", i,
                               host, port, i);
        case 8:
            return fmt::format("tuic://{}:pw{}@{}:{}?cc=bbr&alpn=h3#U{}", uuid, i, host, port, i);
        case 9:
            return fmt::format("https://u:p@{}:{}?sni=s.example&alpn=h2,http/1.1", host, port);
        case 10:
            return fmt::format("{} {} user{} pass{}", host, port, i, i);
        default:
            return fmt::format("{}:{}", host, i % 3 == 0 ? 0 : port);
    }
}

}  // namespace kavrel::bench
