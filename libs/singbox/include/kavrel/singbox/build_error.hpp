/*
 * Gives each reason for not building an engine document a type of its own and joins them in one
 * variant, so a caller can branch on the kind of failure or pass it to to_text for a sentence. The
 * defaulted comparisons make two errors equal only when both the kind and the carried values
 * match.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kavrel::singbox {

namespace build_error {
struct InvalidProxy {
    std::string name;
    std::string reason;
    bool operator==(const InvalidProxy&) const = default;
};
// Has no members, so any two values compare equal; the type alone carries the meaning.
struct EmptyTag {
    bool operator==(const EmptyTag&) const = default;
};
struct InvalidRemoteDns {
    std::string detail;
    bool operator==(const InvalidRemoteDns&) const = default;
};
struct ZeroPort {
    std::string which;  // "mixed", "Clash API" or "kiểm tra"
    bool operator==(const ZeroPort&) const = default;
};
struct DuplicatePort {
    // Kept as a number so that callers can compare it without parsing the sentence.
    std::uint16_t port = 0;
    bool operator==(const DuplicatePort&) const = default;
};
struct InvalidLogLevel {
    std::string level;
    bool operator==(const InvalidLogLevel&) const = default;
};
struct EmptyClashSecret {
    bool operator==(const EmptyClashSecret&) const = default;
};
struct EmptyCheckList {
    bool operator==(const EmptyCheckList&) const = default;
};
struct InvalidTunName {
    std::string name;
    bool operator==(const InvalidTunName&) const = default;
};
struct InvalidRouting {
    std::string error;
    bool operator==(const InvalidRouting&) const = default;
};
}  // namespace build_error

// Why an engine document was not built.
using BuildError =
    std::variant<build_error::InvalidProxy, build_error::EmptyTag, build_error::InvalidRemoteDns,
                 build_error::ZeroPort, build_error::DuplicatePort, build_error::InvalidLogLevel,
                 build_error::EmptyClashSecret, build_error::EmptyCheckList, build_error::InvalidTunName,
                 build_error::InvalidRouting>;

// The Vietnamese sentence shown to the user; carried texts are inserted unchanged.
std::string to_text(const BuildError& e);

}  // namespace kavrel::singbox
