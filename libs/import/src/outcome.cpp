#include "kavrel/import/outcome.hpp"

#include <fmt/format.h>

#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::import {

namespace {

// What is masked of a source line: its start, enough for the 120 characters shown and for any refusal detail
// taken from a line (lines of share links and plain proxies are at most 16384 bytes).
std::string_view mask_window(std::string_view source) {
    return text::take_bytes(trim(strip_bom(source)), kMaxLineBytes);
}

}  // namespace

std::string masked_reason(std::string_view line, const ImportLineError& e) {
    return redact::mask_text(e.text(), redact::mask_line(mask_window(line)));
}

void record_line(Recorder& rec, std::uint64_t line, std::string_view source, EntryResult result) {
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        auto key = model::dedupe_key(*proxy);
        auto hash = std::hash<std::string>{}(key);
        auto [first, last] = rec.seen.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (model::dedupe_key(rec.outcome.proxies[it->second]) == key) {
                ++rec.outcome.duplicates;
                return;
            }
        }
        rec.seen.emplace(hash, rec.outcome.proxies.size());
        rec.outcome.proxies.push_back(std::move(*proxy));
        return;
    }
    const auto& err = std::get<ImportLineError>(result);
    bool listed = rec.outcome.failures.size() < kMaxListedFailures;
    if (!listed && rec.unlisted++ > 0) return;
    // Refused entries are shown to the user: their secrets never leave in the clear.
    auto window = mask_window(source);
    if (rec.masked_source != window || rec.outcome.failures.empty()) {
        auto masked = redact::mask_line(window);
        rec.masked_source.assign(window);
        rec.masked_text = cut_chars(lossy_utf8(masked.text), 120);
        rec.masked_secrets = std::move(masked.secrets);
    }
    redact::MaskedLine masked{rec.masked_text, rec.masked_secrets};
    // Bytes that are not UTF-8 leave as U+FFFD: the outcome goes out as JSON.
    ImportFailure failure{line, rec.masked_text, lossy_utf8(redact::mask_text(err.text(), masked))};
    if (listed)
        rec.outcome.failures.push_back(std::move(failure));
    else
        rec.first_unlisted = std::move(failure);
}

ImportOutcome finish(Recorder&& rec) {
    if (rec.unlisted > 0) {
        auto& first = rec.first_unlisted;
        rec.outcome.failures.push_back(
            ImportFailure{first.line, std::move(first.text),
                          fmt::format("còn {} mục lỗi nữa không được liệt kê", rec.unlisted)});
    }
    return std::move(rec.outcome);
}

}  // namespace kavrel::import
