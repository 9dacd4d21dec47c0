#pragma once

#include <string>
#include <string_view>

namespace kavrel::import {

// What the reader of a line took from it as its scheme, its server and its port before it refused it, as
// views into the text it read: the only values of the line its shown text may hold. Made by taken(), which
// keeps a server only where the server check passes it and a port stands beside it.
struct Taken {
    std::string_view scheme, server, port;
};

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
    // Where the value the payload took from the input begins in it; the words before are the program's own.
    // A port, a server and a method are values whole; an unsupported setting or another refusal holds one
    // only where this says so.
    std::size_t value_at = std::string::npos;
    Taken taken;
    // The refusal itself: what it says. What the reader took is no part of it.
    bool operator==(const ImportLineError& o) const { return kind == o.kind && payload == o.payload; }

    // The Vietnamese display text.
    std::string text() const;
};

inline ImportLineError error(ImportLineError::Kind kind, std::string payload = {}) {
    ImportLineError e;
    e.kind = kind;
    e.payload = std::move(payload);
    return e;
}
inline ImportLineError unsupported(std::string p) {
    return error(ImportLineError::Kind::Unsupported, std::move(p));
}
// The program's words, then a value taken from the input.
inline ImportLineError unsupported(std::string words, std::string_view value) {
    auto at = words.size();
    auto e = error(ImportLineError::Kind::Unsupported, std::move(words) + std::string(value));
    e.value_at = at;
    return e;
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
inline ImportLineError other(std::string words, std::string_view value) {
    auto at = words.size();
    auto e = error(ImportLineError::Kind::Other, std::move(words) + std::string(value));
    e.value_at = at;
    return e;
}
// A document past the number of values its reader takes, refused whole: "{form} quá lớn (tối đa {limit} giá
// trị)", form "JSON" or "YAML".
inline ImportLineError too_large(std::string_view form, std::size_t limit) {
    return other(std::string(form) + " quá lớn (tối đa " + std::to_string(limit) + " giá trị)");
}
inline ImportLineError bad_uuid() {
    return error(ImportLineError::Kind::BadUuid);
}
inline ImportLineError bad_base64() {
    return error(ImportLineError::Kind::BadBase64);
}

}  // namespace kavrel::import
