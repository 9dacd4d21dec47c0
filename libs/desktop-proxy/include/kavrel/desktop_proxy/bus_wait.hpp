#pragma once

#include <chrono>

typedef struct _GDBusConnection GDBusConnection;

// Waits on the session bus that end by a deadline whatever the bus does: it may answer some calls and then
// none, and each call would otherwise wait its own time-out.
namespace kavrel::desktop_proxy {

using BusDeadline = std::chrono::steady_clock::time_point;

// What a call made now may wait for its answer, in milliseconds: the time left, and at least 1.
int bus_call_timeout(BusDeadline deadline);

// Waits until the bus has dropped the connections of processes that have ended, or the deadline comes. The
// bus orders nothing between two connections, and drops one only once it has passed on everything it read
// from it: after this, what an ended process sent is ahead of anything sent next.
void await_ended_connections(GDBusConnection* bus, BusDeadline deadline);

}  // namespace kavrel::desktop_proxy
