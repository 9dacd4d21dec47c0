#include "kavrel/import/outcome.hpp"

#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/redact/line.hpp"

namespace kavrel::import {

std::string masked_reason(std::string_view line, const ImportLineError& e) {
    return redact::mask_text(e.text(), redact::mask_line(trim(strip_bom(line))));
}

void record_line(Recorder& rec, std::uint64_t line, std::string_view source, EntryResult result) {
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        auto key = model::dedupe_key(*proxy);
        if (!rec.seen.insert(std::move(key)).second) {
            ++rec.outcome.duplicates;
            return;
        }
        rec.outcome.proxies.push_back(std::move(*proxy));
        return;
    }
    const auto& err = std::get<ImportLineError>(result);
    // Refused entries are shown to the user: their secrets never leave in the clear.
    auto masked = redact::mask_line(trim(strip_bom(source)));
    rec.outcome.failures.push_back(
        ImportFailure{line, cut_chars(masked.text, 120), redact::mask_text(err.text(), masked)});
}

}  // namespace kavrel::import
