#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kavrel::model {
struct KeyFault;
}

namespace kavrel::import {

// What the reader of a line took from it as its scheme, its server and its port before it refused it, as
// views into the text it read: the only values of the line its shown text may hold. Made by taken(), which
// keeps a server only where the line was read as an address and a port of digits stands beside it.
struct Taken {
    std::string_view scheme, server, port;
    // The line is one of a keyed document (YAML, JSON, WireGuard) read as such: the values its keys that
    // name no secret hold are what they say.
    bool keyed = false;
};

// Words of the program, never of the input: only a literal becomes one, as a format string is checked when
// the program is built. A reason made of them shows them whole.
class Words {
  public:
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    consteval Words(const S& text) : text_(text) {}
    constexpr std::string_view view() const { return text_; }

  private:
    std::string_view text_;
};

// A value of the input a reason names, as its reader read it. Vouched: read as the value of a key that
// names no secret (a port, a name, a type, an address), shown as it is. Any other value is shown only where
// the line's shown text shows that same part of the line, or where it is one of the program's own words.
class InputValue {
  public:
    static InputValue vouched(std::string_view text) { return InputValue(text, true); }
    static InputValue read(std::string_view text) { return InputValue(text, false); }
    const std::string& text() const { return text_; }
    bool is_vouched() const { return vouched_; }

  private:
    InputValue(std::string_view text, bool vouched) : text_(text), vouched_(vouched) {}
    std::string text_;
    bool vouched_ = false;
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
    // npos: the payload is the program's words alone.
    std::size_t value_at = std::string::npos;
    // The reader vouched for that value (InputValue::vouched).
    bool vouched = false;
    Taken taken;
    // Which entry of a list sharing one line it is (1-based); 0 where the entry has its line to itself.
    std::size_t place = 0;
    // The refusal itself: what it says. What the reader took is no part of it.
    bool operator==(const ImportLineError& o) const { return kind == o.kind && payload == o.payload; }

    // The Vietnamese display text, every value in it as read.
    std::string text() const;
};

// A refusal without a payload: EmptyOrComment, TooLong, UnknownFormat, BadUuid, BadBase64.
inline ImportLineError error(ImportLineError::Kind kind) {
    ImportLineError e;
    e.kind = kind;
    return e;
}

namespace detail {
inline ImportLineError worded(ImportLineError::Kind kind, std::initializer_list<Words> words) {
    auto e = error(kind);
    for (auto w : words) e.payload.append(w.view());
    return e;
}
inline ImportLineError valued(ImportLineError::Kind kind, Words words, const InputValue& value) {
    auto e = worded(kind, {words});
    e.value_at = e.payload.size();
    e.payload.append(value.text());
    e.vouched = value.is_vouched();
    return e;
}
}  // namespace detail

inline ImportLineError unsupported(Words words) {
    return detail::worded(ImportLineError::Kind::Unsupported, {words});
}
// The program's words, then a value taken from the input.
inline ImportLineError unsupported(Words words, const InputValue& value) {
    return detail::valued(ImportLineError::Kind::Unsupported, words, value);
}
inline ImportLineError missing(Words field) {
    return detail::worded(ImportLineError::Kind::Missing, {field});
}
inline ImportLineError bad_port(const InputValue& port) {
    return detail::valued(ImportLineError::Kind::BadPort, "", port);
}
inline ImportLineError bad_server(const InputValue& server) {
    return detail::valued(ImportLineError::Kind::BadServer, "", server);
}
inline ImportLineError bad_ss_method(const InputValue& method) {
    return detail::valued(ImportLineError::Kind::BadSsMethod, "", method);
}
inline ImportLineError bad_wireguard_key(Words key) {
    return detail::worded(ImportLineError::Kind::BadWireGuardKey, {key});
}
inline ImportLineError other(Words words) {
    return detail::worded(ImportLineError::Kind::Other, {words});
}
// Words of the program joined ("giá trị `mtu` không hợp lệ").
inline ImportLineError other(std::initializer_list<Words> words) {
    return detail::worded(ImportLineError::Kind::Other, words);
}
inline ImportLineError other(Words words, const InputValue& value) {
    return detail::valued(ImportLineError::Kind::Other, words, value);
}
// A key that breaks its rule, in the words the model has for it.
ImportLineError other(const model::KeyFault& fault);
// A document past the number of values its reader takes, refused whole: "{form} quá lớn (tối đa {limit} giá
// trị)", form "JSON" or "YAML".
ImportLineError too_large(Words form, std::size_t limit);
inline ImportLineError bad_uuid() {
    return error(ImportLineError::Kind::BadUuid);
}
inline ImportLineError bad_base64() {
    return error(ImportLineError::Kind::BadBase64);
}

}  // namespace kavrel::import
