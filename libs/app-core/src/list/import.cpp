#include "kavrel/core/list/import.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

constexpr std::size_t kShownChars = 120;

bool scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Only a real scheme at the start counts: a quoted password before a "://" further on is no scheme.
bool is_scheme(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!scheme_char(s[i], i == 0)) return false;
    return true;
}

std::string masked(std::string_view t) {
    const std::string mask(redact::kMask);
    if (auto sep = t.find("://"); sep != std::string_view::npos && is_scheme(t.substr(0, sep))) {
        std::string scheme(t.substr(0, sep + 3));
        std::string_view rest = t.substr(sep + 3);
        if (auto at = rest.rfind('@'); at != std::string_view::npos)
            return scheme + mask + std::string(link_authority(rest.substr(at)));
        if (!rest.empty()) return scheme + mask;
        return scheme;
    }
    if (t.find('"') != std::string_view::npos || t.find('{') != std::string_view::npos) return mask;
    if (auto eq = t.find('='); eq != std::string_view::npos) {
        std::string_view key = t.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        return std::string(key) + " = " + mask;
    }
    if (auto at = t.rfind('@'); at != std::string_view::npos)
        return mask + std::string(link_authority(t.substr(at)));
    std::size_t first = t.find(':');
    if (first != std::string_view::npos) {
        std::size_t second = t.find(':', first + 1);
        if (second != std::string_view::npos) return std::string(t.substr(0, second + 1)) + mask;
    }
    return std::string(t);
}

}  // namespace

std::string_view link_authority(std::string_view text) {
    std::size_t end = text.find_first_of("/?#");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

std::string mask_line(std::string_view text) {
    std::string m = masked(text::trim(text));
    std::string cut(text::take_chars(m, kShownChars));
    if (cut.size() < m.size()) cut += "…";
    return cut;
}

std::expected<ImportReport, std::string> import_proxies(AppCore& core, std::string_view text,
                                                        const std::optional<std::string>& group,
                                                        PlainLineKind default_plain) {
    if (text.size() > kImportMaxBytes) return std::unexpected(std::string(kImportTooLarge));
    import::ImportOutcome outcome = import::import_text(text, default_plain);
    std::optional<std::string> clean_group = text::trim_to_chars(group, kGroupMax);

    std::expected<store::ImportCounts, store::StoreError> stored;
    {
        auto guard = core.store.lock();
        stored = guard->insert_imported(outcome.proxies, clean_group);
    }
    if (!stored) return std::unexpected(store::to_text(stored.error()));

    ImportReport report;
    report.added = stored->added;
    report.duplicates = outcome.duplicates + stored->duplicates;
    report.errors = std::move(outcome.failures);
    for (auto& e : report.errors) e.text = mask_line(e.text);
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
