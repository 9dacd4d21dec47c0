/*
 * Turns the results of the backup operations into compact JSON objects, one overload per result
 * type, each filling a local writer in a fixed key order and moving the finished text out of it.
 */
#include "kavrel/core/backup/operations.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

std::string to_json(const ExportReport& r) {
    json::Writer w;
    w.begin_object();
    w.key("fileName").string(r.file_name);
    w.key("proxies").uinteger(r.proxies);
    w.key("encrypted").boolean(r.encrypted);
    w.end_object();
    return std::move(w).str();
}

std::string to_json(const BackupPreview& p) {
    json::Writer w;
    w.begin_object();
    w.key("fileName").string(p.file_name);
    w.key("size").uinteger(p.size);
    w.key("encrypted").boolean(p.encrypted);
    // These three fields may hold no value; the key is then still written, with null, so a reader
    // can tell an absent count from 0.
    w.key("proxies").uinteger_or_null(p.proxies);
    w.key("hasSettings").boolean_or_null(p.has_settings);
    w.key("createdAt").uinteger_or_null(p.created_at);
    w.end_object();
    return std::move(w).str();
}

std::string to_json(const RestoreReport& r) {
    json::Writer w;
    w.begin_object();
    w.key("added").uinteger(r.added);
    w.key("duplicates").uinteger(r.duplicates);
    w.key("errors").begin_array();
    for (const auto& e : r.errors) {
        w.begin_object();
        w.key("index").uinteger(e.index);
        w.key("reason").string(e.reason);
        w.end_object();
    }
    w.end_array();
    // Comes from its own field, not from the length of the array above, so whoever fills the
    // report must keep the two consistent.
    w.key("errorCount").uinteger(r.error_count);
    w.key("settingsRestored").boolean(r.settings_restored);
    w.key("settingsError").string_or_null(r.settings_error);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
