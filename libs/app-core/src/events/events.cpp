/*
 * Builds the JSON text of progress and completion events, with one event_json overload for each
 * event type. The overloads share no state; what differs between them is which keys appear and
 * when, and the receiver depends on that.
 */
#include "kavrel/core/events.hpp"

#include "kavrel/json/writer.hpp"

namespace kavrel::core {

std::string event_json(const CheckProgress& progress) {
    json::Writer w;
    w.begin_object().key("done").uinteger(progress.done).key("total").uinteger(progress.total).key("item");
    // The item key is written either way, so a step that finished no item reads as null and not as
    // a missing key.
    if (!progress.item) {
        w.null();
    } else {
        const CheckItem& item = *progress.item;
        w.begin_object().key("id").integer(item.id).key("alive").boolean(item.alive);
        // Details that were not found keep their keys too, with null as the value.
        w.key("latencyMs").uinteger_or_null(item.latency_ms);
        w.key("exitIp").string_or_null(item.exit_ip);
        w.key("countryCode").string_or_null(item.country_code);
        w.key("country").string_or_null(item.country);
        w.key("city").string_or_null(item.city);
        w.key("org").string_or_null(item.org);
        w.key("hosting").boolean_or_null(item.hosting);
        w.key("error").string_or_null(item.error);
        w.end_object();
    }
    w.end_object();
    return std::move(w).str();
}

std::string event_json(const CheckDone& done) {
    json::Writer w;
    w.begin_object().key("total").uinteger(done.total).key("cancelled").boolean(done.cancelled).end_object();
    return std::move(w).str();
}

namespace {

std::string done_of_total(std::uint64_t done, std::uint64_t total) {
    json::Writer w;
    w.begin_object().key("done").uinteger(done).key("total").uinteger(total).end_object();
    return std::move(w).str();
}

}  // namespace

// The phase key appears only while saving: 3 of 10 gives {"done":3,"total":10} before it and
// {"phase":"saving","done":3,"total":10} during it.
std::string event_json(const DeleteProgress& progress) {
    if (!progress.saving) return done_of_total(progress.done, progress.total);
    json::Writer w;
    w.begin_object().key("phase").string("saving");
    w.key("done").uinteger(progress.done).key("total").uinteger(progress.total).end_object();
    return std::move(w).str();
}

std::string event_json(const BackupProgress& progress) {
    // Without a default label the compiler can warn when a new phase is not handled. Proxies
    // leaves the switch for the last return, which gives the function a value on every path.
    auto phase = [](BackupPhase p) -> std::string_view {
        switch (p) {
            case BackupPhase::File:
                return "file";
            case BackupPhase::Saving:
                return "saving";
            case BackupPhase::Waiting:
                return "waiting";
            case BackupPhase::Proxies:
                break;
        }
        return "proxies";
    };
    json::Writer w;
    w.begin_object().key("phase").string(phase(progress.phase));
    w.key("done").uinteger(progress.done).key("total").uinteger(progress.total).end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
