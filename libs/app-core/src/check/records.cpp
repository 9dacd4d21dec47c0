#include "kavrel/core/check/records.hpp"

#include "kavrel/json/writer.hpp"

namespace kavrel::core {
namespace {

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
        w.string(*v);
    } else {
        w.null();
    }
}

}  // namespace

CheckItem error_item(std::int64_t id, std::string text) {
    CheckItem item;
    item.id = id;
    item.error = std::move(text);
    return item;
}

std::string to_json(const CheckItem& item) {
    json::Writer w;
    w.begin_object().key("id").integer(item.id).key("alive").boolean(item.alive).key("latencyMs");
    if (item.latency_ms) {
        w.uinteger(*item.latency_ms);
    } else {
        w.null();
    }
    optional_text(w, "exitIp", item.exit_ip);
    optional_text(w, "countryCode", item.country_code);
    optional_text(w, "country", item.country);
    optional_text(w, "city", item.city);
    optional_text(w, "org", item.org);
    w.key("hosting");
    if (item.hosting) {
        w.boolean(*item.hosting);
    } else {
        w.null();
    }
    optional_text(w, "error", item.error);
    w.end_object();
    return std::move(w).str();
}

std::string to_json(const CheckProgress& progress) {
    json::Writer w;
    w.begin_object().key("done").uinteger(progress.done).key("total").uinteger(progress.total).key("item");
    if (progress.item) {
        w.raw(to_json(*progress.item));
    } else {
        w.null();
    }
    w.end_object();
    return std::move(w).str();
}

std::string to_json(const CheckDone& done) {
    json::Writer w;
    w.begin_object().key("total").uinteger(done.total).key("cancelled").boolean(done.cancelled).end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
