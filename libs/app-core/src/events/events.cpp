#include "kavrel/core/events.hpp"

#include "kavrel/json/writer.hpp"

namespace kavrel::core {

namespace {

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
    w.key(key);
    if (value)
        w.string(*value);
    else
        w.null();
}

}  // namespace

std::string event_json(const CheckProgress& progress) {
    json::Writer w;
    w.begin_object().key("done").uinteger(progress.done).key("total").uinteger(progress.total).key("item");
    if (!progress.item) {
        w.null();
    } else {
        const CheckItem& item = *progress.item;
        w.begin_object().key("id").integer(item.id).key("alive").boolean(item.alive).key("latencyMs");
        if (item.latency_ms)
            w.uinteger(*item.latency_ms);
        else
            w.null();
        optional_string(w, "exitIp", item.exit_ip);
        optional_string(w, "countryCode", item.country_code);
        optional_string(w, "country", item.country);
        optional_string(w, "city", item.city);
        optional_string(w, "org", item.org);
        w.key("hosting");
        if (item.hosting)
            w.boolean(*item.hosting);
        else
            w.null();
        optional_string(w, "error", item.error);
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

}  // namespace kavrel::core
