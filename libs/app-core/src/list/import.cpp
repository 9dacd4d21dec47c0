/*
 * Turns import text into stored proxies and a report of what happened. The text is parsed in full
 * before the store is locked, so the lock covers the insert alone. Refused entries do not fail the
 * import: they travel in the report, which the second function writes as JSON.
 */
#include "kavrel/core/list/import.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

std::expected<ImportReport, std::string> import_proxies(AppCore& core, std::string_view text,
                                                        const std::optional<std::string>& group,
                                                        PlainLineKind default_plain) {
    // The limit counts bytes, not characters, and a text of exactly kImportMaxBytes still passes.
    if (text.size() > kImportMaxBytes) return std::unexpected(std::string(kImportTooLarge));
    import::ImportOutcome outcome = import::import_text(text, default_plain);
    std::optional<std::string> clean_group = text::trim_to_chars(group, kGroupMax);

    // Declared outside the block so the result outlives the guard, which is released before the
    // report is built.
    std::expected<store::ImportCounts, store::StoreError> stored;
    {
        auto guard = core.store.lock();
        stored = guard->insert_imported(outcome.proxies, clean_group);
    }
    if (!stored) return std::unexpected(store::to_text(stored.error()));

    ImportReport report;
    report.added = stored->added;
    // Repeats found by the parser and by the store are summed: 2 and 3 are reported as 5.
    report.duplicates = outcome.duplicates + stored->duplicates;
    // The parser masked the refused entries already, before cutting them to their shown length.
    report.errors = std::move(outcome.failures);
    return report;
}

std::string import_report_to_json(const ImportReport& report) {
    json::Writer w;
    w.begin_object();
    w.key("added").uinteger(report.added);
    w.key("duplicates").uinteger(report.duplicates);
    w.key("errors").begin_array();
    for (const auto& e : report.errors) {
        w.begin_object();
        w.key("line").uinteger(e.line);
        w.key("text").string(e.text);
        w.key("reason").string(e.reason);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
