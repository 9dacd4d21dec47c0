// A refused entry shows a value of its line only where the reader read it as what it is: a server and a port
// where the line was read as an address with its other parts in their places, a word because it was vouched
// for or is a key's name in a key's place, never because of the words around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavrel/import/common.hpp"
#include "kavrel/import/import.hpp"

namespace kavrel::import {
namespace {

std::string with(std::string_view form, std::string_view password) {
    auto at = form.find("{}");
    return std::string(form.substr(0, at)) + std::string(password) + std::string(form.substr(at + 2));
}

// The runs of four or more digits or letters of a password: none may stand in what a refusal shows.
std::vector<std::string> runs(std::string_view password) {
    std::vector<std::string> out{std::string(password)};
    for (std::size_t i = 0; i < password.size();) {
        std::size_t j = i;
        while (j < password.size() && std::isalnum(static_cast<unsigned char>(password[j]))) ++j;
        if (j - i >= 4) out.emplace_back(password.substr(i, j - i));
        i = std::max(j, i + 1);
    }
    return out;
}

// Lines with the address before the "@" and the credentials after it, whose password reads as a port: the
// password is never shown as the port, in any form a line or a link takes, nor the user name beside it.
TEST(ReadAs, SwappedLinesNeverShowThePasswordAsThePort) {
    const std::string passwords[] = {"4821a", "2468-1357", "1234-5678-9012", "443,8443", "99999x",
                                     "0000",  "99999",     "+4821",          "7777777"};
    const std::string forms[] = {
        // Plain, with a host with or without a dot.
        "proxyhost:1080@alice:{}",
        "proxy.example.com:1080@alice:{}",
        "1.2.3.4:1080@alice:{}",
        "[2001:db8::1]:1080@alice:{}",
        // Links, user information shaped as an address.
        "socks5://proxy.example.com@alice:{}",
        "socks5://proxyhost:1080@alice:{}",
        "http://proxy.example.com:1080@alice:{}",
        "https://1.2.3.4@alice:{}",
        "trojan://proxy.example.com@alice:{}",
        "hysteria2://proxy.example.com@alice:{}",
        // Blank-, ";"- and "|"-separated, and written with commas.
        "proxyhost 1080@alice {}",
        "proxyhost;1080@alice;{}",
        "proxyhost|1080@alice|{}",
        "proxyhost:1080@alice {}",
        "proxyhost,1080@alice,{}",
        "proxy.example.com 1080@alice {}",
        // Wrapped as a pasted list wraps a line.
        "- proxyhost:1080@alice:{}",
        "\"proxyhost:1080@alice:{}\",",
        // After another word, the address alone before the "@".
        "note proxy.example.com@alice:{}",
        "socks5 proxy.example.com@alice:{}",
        "note:proxy.example.com@alice:{}",
        "note;1.2.3.4@alice;{}",
    };
    std::size_t refused = 0;
    for (const auto& form : forms)
        for (const auto& pw : passwords) {
            auto line = with(form, pw);
            auto outcome = import_text(line, PlainKind::Http);
            for (const auto& p : outcome.proxies) {
                // Read as the proxy it is: the password is the credential, never the port.
                EXPECT_NE(std::to_string(p.port), pw) << line;
            }
            for (const auto& f : outcome.failures) {
                ++refused;
                for (const auto& run : runs(pw)) {
                    EXPECT_EQ(f.text.find(run), std::string::npos) << line << " -> " << f.text;
                    EXPECT_EQ(f.reason.find(run), std::string::npos) << line << " -> " << f.reason;
                }
                EXPECT_EQ(f.text.find("alice"), std::string::npos) << line << " -> " << f.text;
            }
        }
    EXPECT_GT(refused, std::size(forms) * std::size(passwords) / 2);
}

// The same lines in their right order keep their bad port readable, a port of digits alone.
TEST(ReadAs, LinesInOrderKeepTheirBadPort) {
    const std::pair<std::string, std::string> rows[] = {
        {"h.example:99999", "h.example:99999"},
        {"alice:hunter2@h.example:99999", "***@h.example:99999"},
        {"alice:1234@h.example:99999", "***@h.example:99999"},
        {"socks5://alice:1234@h.example:99999", "socks5://***@h.example:99999"},
        {"socks5://alice@h.example:99999", "socks5://***@h.example:99999"},
        {"h.example;99999;alice;hunter2", "h.example;99999;***;***"},
        {"hysteria2://pw@h.example:99999,443", "hysteria2://***@h.example:99999,443"},
        {"[2001:db8::1]:99999", "[2001:db8::1]:99999"},
    };
    for (const auto& [line, text] : rows) {
        auto outcome = import_text(line, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << line;
        EXPECT_EQ(outcome.failures[0].text, text) << line;
        EXPECT_TRUE(outcome.failures[0].reason.starts_with("cổng không hợp lệ: ")) << line;
        EXPECT_EQ(outcome.failures[0].reason.find("***"), std::string::npos) << line;
    }
}

// A port shown is digits alone: a list or a range only in a form that takes one.
TEST(ReadAs, PortsShownAreDigits) {
    const std::pair<std::string, std::string> rows[] = {
        {"h.example:4821a", "cổng không hợp lệ: ***"},
        {"h.example:1234-5678-9012", "cổng không hợp lệ: ***"},
        {"h.example:99999x", "cổng không hợp lệ: ***"},
        {"socks5://h.example:2468-1357", "cổng không hợp lệ: ***"},
        {"hysteria2://pw@h.example:70000-80000", "cổng không hợp lệ: 70000-80000"},
        {"hysteria2://pw@h.example:99999,443", "cổng không hợp lệ: 99999,443"},
        {"hysteria2://pw@h.example:4821a", "cổng không hợp lệ: ***"},
        {"h.example:0", "cổng không hợp lệ: 0"},
        {"h.example:123456", "cổng không hợp lệ: ***"},
    };
    for (const auto& [line, reason] : rows) {
        auto outcome = import_text(line, PlainKind::Http);
        ASSERT_EQ(outcome.failures.size(), 1u) << line;
        EXPECT_EQ(outcome.failures[0].reason, reason) << line;
    }
    EXPECT_TRUE(port_digits("443", PortForm::Single));
    EXPECT_FALSE(port_digits("443,8443", PortForm::Single));
    EXPECT_TRUE(port_digits("443,8443-8500", PortForm::List));
    EXPECT_FALSE(port_digits("443,", PortForm::List));
    EXPECT_FALSE(port_digits("4821a", PortForm::List));
    EXPECT_FALSE(port_digits("123456", PortForm::Single));
}

// A line made of names of keys shows none of them unless a key stands in a key's place: the last word may
// be a password that is a common word.
TEST(ReadAs, LinesOfKeyNamesShowNoWordForTheOthers) {
    struct Row {
        std::string line;
        std::string text;
    };
    const Row rows[] = {
        {"user:password", "***:***"},
        {"username:token", "***:***"},
        {"proxy:token", "***:***"},
        {"host port user secret", "***"},
        {"server,port,user,privatekey", "***"},
        {"password secret", "***"},
        {"host,port,user,password", "***"},
        {"user password", "***"},
        {"name type server", "***"},
        // A key in a key's place is shown, its secret value never.
        {"password: secret", "password: ***"},
        {"token = password", "token = ***"},
    };
    std::string text;
    for (const auto& r : rows) text += r.line + "\n";
    auto outcome = import_text(text, PlainKind::Http);
    ASSERT_EQ(outcome.failures.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& f = outcome.failures[i];
        EXPECT_EQ(f.text, rows[i].text) << rows[i].line;
        auto last = rows[i].line.substr(rows[i].line.find_last_of(" :,=") + 1);
        EXPECT_EQ(f.text.find(last), std::string::npos) << rows[i].line << " -> " << f.text;
        EXPECT_EQ(f.reason.find(last), std::string::npos) << rows[i].line << " -> " << f.reason;
    }
}

// Brackets hold an IP address and nothing else, and nothing of a word in them is shown; a zone is never
// shown.
TEST(ReadAs, BracketsHoldOnlyAnAddressAndZonesAreNotShown) {
    struct Row {
        std::string line;
        std::string text;  // empty: the line is imported
        std::string reason;
    };
    const Row rows[] = {
        {"[S3cretPassw0rd]:99999", "***:***", "máy chủ không hợp lệ: ***"},
        {"[S3cretPassw0rd]:1080", "***:1080", "máy chủ không hợp lệ: ***"},
        {"[S3cretPassw0rd]:1080:alice:pw", "***:1080:***", "máy chủ không hợp lệ: ***"},
        {"socks5://[S3cretPassw0rd]:1080", "socks5://***", "máy chủ không hợp lệ: ***"},
        {"socks5://alice:pw@[S3cretPassw0rd]:1080", "socks5://***", "máy chủ không hợp lệ: ***"},
        {"[2001:db8::1%S3cretPassw0rd]:99999", "***:99999", "cổng không hợp lệ: 99999"},
        {"socks5://alice:pw@[2001:db8::1%S3cretPassw0rd]:99999", "socks5://***", "cổng không hợp lệ: ***"},
        {"[2001:db8::1]:99999", "[2001:db8::1]:99999", "cổng không hợp lệ: 99999"},
        {"[2001:db8::1%eth0]:1080", "", ""},
        {"[2001:db8::1]:1080", "", ""},
        {"[1.2.3.4]:8080", "", ""},
        {"[1.2.3.4]:8080:alice:pw", "", ""},
        {"socks5://alice:pw@[1.2.3.4]:1080", "", ""},
        {"[1.2.3.4]:99999", "[1.2.3.4]:99999", "cổng không hợp lệ: 99999"},
        {"[1.2.3.4.5]:1080", "***:1080", "máy chủ không hợp lệ: ***"},
        {"[S3cretPassw0rd.example]:1080", "***:1080", "máy chủ không hợp lệ: ***"},
    };
    for (const auto& r : rows) {
        auto outcome = import_text(r.line, PlainKind::Socks5);
        if (r.text.empty()) {
            EXPECT_EQ(outcome.proxies.size(), 1u) << r.line;
            EXPECT_TRUE(outcome.failures.empty()) << r.line;
            continue;
        }
        EXPECT_TRUE(outcome.proxies.empty()) << r.line << " -> " << outcome.proxies.front().server;
        ASSERT_EQ(outcome.failures.size(), 1u) << r.line;
        EXPECT_EQ(outcome.failures[0].text, r.text) << r.line;
        EXPECT_EQ(outcome.failures[0].reason, r.reason) << r.line;
        EXPECT_EQ(outcome.failures[0].text.find("S3cret"), std::string::npos) << r.line;
    }
    EXPECT_FALSE(parse_server("[S3cretPassw0rd]"));
    EXPECT_FALSE(parse_server("[h.example]"));
    EXPECT_EQ(parse_server("[1.2.3.4]"), "1.2.3.4");
    EXPECT_EQ(parse_server("[2001:db8::1]"), "2001:db8::1");
    EXPECT_EQ(parse_server("fe80::1%eth0"), "fe80::1%eth0");
}

}  // namespace
}  // namespace kavrel::import
