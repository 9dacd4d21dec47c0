#pragma once

#include <string_view>

// One kavrel per session, by its name on the session bus, as GtkApplication keeps it. GtkApplication alone
// asks a kavrel that holds the name for its actions and waits 25 s for the answer: a kavrel that holds it
// but answers nothing (stopped, stuck, or ended while the bus has not yet dropped it) kept a start standing
// still that long before it gave up, and one that was ending was asked to show its window and the start
// ended at once. A start first settles how it stands to a kavrel already there, in a few seconds.
namespace kavrel::shell {

// The stateful action every kavrel exports with its application: true once it is ending.
inline constexpr std::string_view kEndingAction = "ending";

enum class StartAs {
    Primary,    // no kavrel holds the name (or it gave it back): this one sets up
    Second,     // a running kavrel answers: it comes to the front, this one ends
    Replacing,  // a kavrel still holds the name without answering, or ending, after the wait: this one takes
                // it
};

// Asks the session bus; says in the log (standard error) when it waits and how the wait ended.
StartAs settle_instance(std::string_view app_id);

}  // namespace kavrel::shell
