#pragma once

#include <jsc/jsc.h>

#include <optional>

#include "kavrel/shell/bridge.hpp"

namespace kavrel::shell {

// The texts of a message as WebKit hands it over: token, message.cmd and message.args, each a string, read
// one by one rather than turning the whole message into JSON, and message.part when it is there. Nothing when
// one of them is not a string.
std::optional<PostedMessage> read_posted_message(JSCValue* value);

}  // namespace kavrel::shell
