/*
 * Copies a script object shaped like {token, message: {cmd, args, part}} into a PostedMessage of
 * plain strings. Each member goes through text_member, which yields nothing when the member is
 * missing or not a string, and one such gap makes the whole read yield nothing.
 */
#include "kavrel/shell/posted_message.hpp"

#include <string>

namespace kavrel::shell {

namespace {

// The string member name of object (one copy of its text), or nothing.
std::optional<std::string> text_member(JSCValue* object, const char* name) {
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (member != nullptr && jsc_value_is_string(member)) {
        // Taken as bytes with a length, so a NUL inside the script string does not cut the text
        // short.
        GBytes* bytes = jsc_value_to_string_as_bytes(member);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        text.emplace(data != nullptr ? data : "", size);
        g_bytes_unref(bytes);
    }
    if (member != nullptr) g_object_unref(member);
    return text;
}

}  // namespace

std::optional<PostedMessage> read_posted_message(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_object(value)) return std::nullopt;
    auto token = text_member(value, "token");
    JSCValue* message = jsc_value_object_get_property(value, "message");
    std::optional<std::string> cmd;
    std::optional<std::string> args;
    // Only part may be left out: without it the text stays empty and the message is accepted,
    // while a part that is there but holds, say, the number 5 becomes nothing and rejects the
    // message.
    std::optional<std::string> part = std::string();
    if (message != nullptr && jsc_value_is_object(message)) {
        cmd = text_member(message, "cmd");
        args = text_member(message, "args");
        if (jsc_value_object_has_property(message, "part")) part = text_member(message, "part");
    }
    if (message != nullptr) g_object_unref(message);
    if (!token || !cmd || !args || !part) return std::nullopt;
    return PostedMessage{std::move(*token), std::move(*cmd), std::move(*args), std::move(*part)};
}

}  // namespace kavrel::shell
