#include "kavrel/core/backup/operations.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

namespace {

void optional_uint(json::Writer& w, const std::optional<std::uint64_t>& n) {
    if (n)
        w.uinteger(*n);
    else
        w.null();
}

}  // namespace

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
    w.key("proxies");
    optional_uint(w, p.proxies);
    w.key("hasSettings");
    if (p.has_settings)
        w.boolean(*p.has_settings);
    else
        w.null();
    w.key("createdAt");
    optional_uint(w, p.created_at);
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
    w.key("errorCount").uinteger(r.error_count);
    w.key("settingsRestored").boolean(r.settings_restored);
    w.key("settingsError");
    if (r.settings_error)
        w.string(*r.settings_error);
    else
        w.null();
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
