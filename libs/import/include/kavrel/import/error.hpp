#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "kavrel/redact/vouch.hpp"

namespace kavrel::model {
struct KeyFault;
}

namespace kavrel::import {

// What the reader of a line took from it as its scheme, its server and its port before it refused it, as
// views into the text it read: the only values of the line its shown text may hold. Made by taken(), which
// keeps a server only where the line was read as an address and a port of digits stands beside it.
struct Taken {
    std::string_view scheme, server, port;
    // The line is one of a keyed document (YAML, JSON, WireGuard) read as such: a value of a key that names
    // no secret is shown where it is what the key says (redact::vouched_key).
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

// A value of the input as a reason may name it: the value where it was vouched for as what it is, else
// "***" (with the "…" of a cut after it). Made only by vouch(): a reader that would name a value without
// saying what it is does not compile, and the raw text of a value that does not vouch is never kept.
class InputValue {
  public:
    const std::string& text() const { return text_; }
    bool is_vouched() const { return vouched_; }
    // For a masked value: a hash of its text in ASCII lower case, by which the line's own shown text can
    // be told to be that value (fingerprint()); 0 for a vouched one.
    std::size_t masked_print() const { return print_; }

  private:
    InputValue(std::string text, bool vouched, std::size_t print)
        : text_(std::move(text)), vouched_(vouched), print_(print) {}
    friend InputValue vouch(redact::Vouch kind, std::string_view text);
    std::string text_;
    bool vouched_ = false;
    std::size_t print_ = 0;
};

// The hash a masked value keeps of its text, in ASCII lower case: what it matches tells nothing a reason
// shows, since only a text the line shows already is ever compared with it.
std::size_t fingerprint(std::string_view text);

// How many characters of a value a reason shows, by what the value is; the rest is cut ("…" after it).
namespace cut {
inline constexpr std::size_t kServer = 60;
inline constexpr std::size_t kAddress = 50;
inline constexpr std::size_t kPort = 20;    // a port, a list of ports, a number in a port's place
inline constexpr std::size_t kWord = 20;    // a type, a scheme, a transport, a security or obfs word
inline constexpr std::size_t kPlugin = 30;  // a plugin's name, a VMess cipher
inline constexpr std::size_t kMethod = 40;  // a Shadowsocks method
inline constexpr std::size_t kVersion = 5;  // a SOCKS version
}  // namespace cut

// The one way a value of the input reaches a reason. Vouched for where it is what its kind says
// (redact::vouches: a port of digits, a word of the program's, an address): shown as it stands, or with only
// its faulty part masked (redact::shown_in_part). Any other value, a server the server rule refused among
// them, is kept as "***" alone.
InputValue vouch(redact::Vouch kind, std::string_view text);

// Why one entry of an import was refused. The kind's order is fixed (its index is part of the contract).
// What it says is set only by the builders below, from the program's words and values vouch() made.
class ImportLineError {
  public:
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
    Taken taken;
    // Which entry of a list sharing one line it is (1-based); 0 where the entry has its line to itself.
    std::size_t place = 0;

    const std::string& payload() const { return payload_; }  // empty for the kinds without one
    // Where the value the payload took from the input begins in it; the words before are the program's own.
    // npos: the payload is the program's words alone.
    std::size_t value_at() const { return value_at_; }
    // The reader vouched for that value (vouch()).
    bool vouched() const { return vouched_; }
    // Whether the value the payload masks is this text (a part of the line its shown text shows), in any
    // ASCII case.
    bool masks(std::string_view text) const {
        return !vouched_ && !text.empty() && value_at_ <= payload_.size() && print_ == fingerprint(text);
    }
    // The refusal itself: what it says. What the reader took is no part of it.
    bool operator==(const ImportLineError& o) const { return kind == o.kind && payload_ == o.payload_; }

    // The Vietnamese display text, a value in it as vouch() keeps it.
    std::string text() const;
    // The display text with the value the payload took from the input (if any) written as `shown`; the
    // program's words before it stay.
    std::string text_with_value(std::string_view shown) const;

  private:
    static ImportLineError worded(Kind kind, std::initializer_list<Words> words);
    static ImportLineError valued(Kind kind, Words words, const InputValue& value);
    friend ImportLineError error(Kind kind);
    friend ImportLineError unsupported(Words words);
    friend ImportLineError unsupported(Words words, const InputValue& value);
    friend ImportLineError missing(Words field);
    friend ImportLineError bad_port(const InputValue& port);
    friend ImportLineError bad_port(Words words);
    friend ImportLineError bad_server(const InputValue& server);
    friend ImportLineError bad_ss_method(const InputValue& method);
    friend ImportLineError bad_wireguard_key(Words key);
    friend ImportLineError other(Words words);
    friend ImportLineError other(std::initializer_list<Words> words);
    friend ImportLineError other(Words words, const InputValue& value);
    friend ImportLineError other(const model::KeyFault& fault);
    friend ImportLineError too_large(Words form, std::size_t limit);
    // A YAML document whose aliases copy more than its size allows, refused whole: "YAML có alias chép quá
    // nhiều (tối đa {limit} byte)".
    ImportLineError aliases_too_large(std::size_t limit);
    friend ImportLineError aliases_too_large(std::size_t limit);
    std::string payload_;
    std::size_t value_at_ = std::string::npos;
    bool vouched_ = false;
    std::size_t print_ = 0;
};

// A refusal without a payload: EmptyOrComment, TooLong, UnknownFormat, BadUuid, BadBase64.
inline ImportLineError error(ImportLineError::Kind kind) {
    ImportLineError e;
    e.kind = kind;
    return e;
}

inline ImportLineError ImportLineError::worded(Kind kind, std::initializer_list<Words> words) {
    auto e = error(kind);
    for (auto w : words) e.payload_.append(w.view());
    return e;
}
inline ImportLineError ImportLineError::valued(Kind kind, Words words, const InputValue& value) {
    auto e = worded(kind, {words});
    e.value_at_ = e.payload_.size();
    e.payload_.append(value.text());
    e.vouched_ = value.is_vouched();
    e.print_ = value.masked_print();
    return e;
}

inline ImportLineError unsupported(Words words) {
    return ImportLineError::worded(ImportLineError::Kind::Unsupported, {words});
}
// The program's words, then a value taken from the input.
inline ImportLineError unsupported(Words words, const InputValue& value) {
    return ImportLineError::valued(ImportLineError::Kind::Unsupported, words, value);
}
inline ImportLineError missing(Words field) {
    return ImportLineError::worded(ImportLineError::Kind::Missing, {field});
}
inline ImportLineError bad_port(const InputValue& port) {
    return ImportLineError::valued(ImportLineError::Kind::BadPort, "", port);
}
// A port that is neither a number nor a text, in the program's words ("?").
inline ImportLineError bad_port(Words words) {
    return ImportLineError::worded(ImportLineError::Kind::BadPort, {words});
}
inline ImportLineError bad_server(const InputValue& server) {
    return ImportLineError::valued(ImportLineError::Kind::BadServer, "", server);
}
inline ImportLineError bad_ss_method(const InputValue& method) {
    return ImportLineError::valued(ImportLineError::Kind::BadSsMethod, "", method);
}
inline ImportLineError bad_wireguard_key(Words key) {
    return ImportLineError::worded(ImportLineError::Kind::BadWireGuardKey, {key});
}
inline ImportLineError other(Words words) {
    return ImportLineError::worded(ImportLineError::Kind::Other, {words});
}
// Words of the program joined ("giá trị `mtu` không hợp lệ").
inline ImportLineError other(std::initializer_list<Words> words) {
    return ImportLineError::worded(ImportLineError::Kind::Other, words);
}
inline ImportLineError other(Words words, const InputValue& value) {
    return ImportLineError::valued(ImportLineError::Kind::Other, words, value);
}
// A key that breaks its rule, in the words the model has for it.
ImportLineError other(const model::KeyFault& fault);
// A document past the number of values its reader takes, refused whole: "{form} quá lớn (tối đa {limit} giá
// trị)", form "JSON" or "YAML".
ImportLineError too_large(Words form, std::size_t limit);
// A YAML document whose aliases copy more than its size allows, refused whole: "YAML có alias chép quá nhiều
// (tối đa {limit} byte)".
ImportLineError aliases_too_large(std::size_t limit);
inline ImportLineError bad_uuid() {
    return error(ImportLineError::Kind::BadUuid);
}
inline ImportLineError bad_base64() {
    return error(ImportLineError::Kind::BadBase64);
}

}  // namespace kavrel::import
