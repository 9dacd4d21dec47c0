#pragma once

#include <string>
#include <string_view>

namespace kavrel::import {

// Why one entry of an import was refused. The kind's order is fixed (its index is part of the contract).
struct ImportLineError {
    enum class Kind {
        EmptyOrComment,
        TooLong,
        UnknownFormat,
        Unsupported,
        Missing,
        BadPort,
        BadServer,
        BadUuid,
        BadSsMethod,
        BadWireGuardKey,
        BadBase64,
        Other,
    };
    Kind kind = Kind::Other;
    std::string payload;  // unused by the kinds without one
    bool operator==(const ImportLineError&) const = default;

    // The Vietnamese display text.
    std::string text() const;
};

inline ImportLineError error(ImportLineError::Kind kind, std::string payload = {}) {
    return ImportLineError{kind, std::move(payload)};
}
inline ImportLineError unsupported(std::string p) {
    return error(ImportLineError::Kind::Unsupported, std::move(p));
}
inline ImportLineError missing(std::string p) {
    return error(ImportLineError::Kind::Missing, std::move(p));
}
inline ImportLineError bad_port(std::string p) {
    return error(ImportLineError::Kind::BadPort, std::move(p));
}
inline ImportLineError bad_server(std::string p) {
    return error(ImportLineError::Kind::BadServer, std::move(p));
}
inline ImportLineError other(std::string p) {
    return error(ImportLineError::Kind::Other, std::move(p));
}
inline ImportLineError bad_uuid() {
    return error(ImportLineError::Kind::BadUuid);
}
inline ImportLineError bad_base64() {
    return error(ImportLineError::Kind::BadBase64);
}

}  // namespace kavrel::import
