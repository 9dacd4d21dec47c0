#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What each command's argument may hold, in one table beside the commands, and what a call past it is told.
namespace kavrel::commands {

// How a call past its bound is refused.
enum class TooLarge {
    Import,     // the import's own text for a text too long
    Paste,      // the pasted link's own text
    Routing,    // the routing's own refusal, with its counts of rules and bypass lines
    Selection,  // the selection's cap ("Chọn tối đa 10000 proxy mỗi lần")
    Ids,        // a list of ids longer than any call carries
    Internal,   // no page of the program sends such an argument: the app's own fault, in its words
};

struct ArgBound {
    std::string_view command;
    // The values the argument holds (containers and items alike) beside its id list, and the bytes of its
    // texts, id list included.
    std::size_t values;
    std::size_t bytes;
    TooLarge refusal;
    // The key whose list of ids is read straight from the argument's text, at most kIdListCost bytes for
    // each byte of it; empty: none.
    std::string_view id_list = {};
};

// The bound of a command, or nullptr for one that takes no argument.
const ArgBound* arg_bound(std::string_view command);

// The refusal of a call past its bound; args is the call's argument text, as far as it came.
std::string too_large_text(const ArgBound& bound, std::string_view args);

}  // namespace kavrel::commands
