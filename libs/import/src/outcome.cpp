#include "kavrel/import/outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::import {

namespace {

// What is scanned of a source line for secrets: its start, enough for the characters shown and for any
// refusal detail taken from a line (lines of share links and plain proxies are at most 16384 bytes).
struct MaskWindow {
    std::string_view text;
    bool cut = false;  // the line goes on past it
};

MaskWindow mask_window(std::string_view source) {
    auto line = trim(strip_bom(source));
    auto window = text::take_bytes(line, kMaxLineBytes);
    return {window, window.size() < line.size()};
}

// Why an entry was refused, with the detail it took from the line masked: the product's own words around it
// stay as they are, whatever the secrets. A server may come from another line of the entry than the one
// scanned (a YAML item's or a JSON outbound's "server" holding user info): its own secrets go too.
std::string masked_reason_text(const ImportLineError& e, const std::vector<std::string>& secrets) {
    using K = ImportLineError::Kind;
    switch (e.kind) {
        case K::Unsupported:
        case K::BadPort:
        case K::BadServer:
        case K::BadSsMethod:
        case K::Other: {
            auto all = secrets;
            if (e.kind == K::BadServer)
                std::ranges::move(redact::line_secrets(e.payload), std::back_inserter(all));
            auto masked = e;
            masked.payload = redact::mask_text(e.payload, all);
            return masked.text();
        }
        default:
            return e.text();
    }
}

}  // namespace

std::string masked_reason(std::string_view line, const ImportLineError& e) {
    auto window = mask_window(line);
    return masked_reason_text(e, redact::line_secrets(window.text, window.cut));
}

namespace {

std::size_t key_hash(const std::string& key) {
    return std::hash<std::string>{}(key);
}

void keep_unless_seen(Recorder& rec, model::Proxy&& proxy, const std::string& key, std::size_t hash) {
    auto& kept = rec.outcome.proxies;
    if (rec.seen.find(hash, [&](std::size_t i) { return model::dedupe_key(kept[i]) == key; })) {
        ++rec.outcome.duplicates;
        return;
    }
    rec.seen.insert(hash, kept.size());
    kept.push_back(std::move(proxy));
}

}  // namespace

void record_line(Recorder& rec, std::uint64_t line, std::string_view source, EntryResult result) {
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        auto key = model::dedupe_key(*proxy);
        keep_unless_seen(rec, std::move(*proxy), key, key_hash(key));
        return;
    }
    const auto& err = std::get<ImportLineError>(result);
    bool listed = rec.outcome.failures.size() < kMaxListedFailures;
    if (!listed && rec.unlisted++ > 0) return;
    // Refused entries are shown to the user: their secrets never leave in the clear. The entry's first
    // characters are shown in their masked form, and what a scan of the line finds is masked in that and in
    // the reason.
    auto window = mask_window(source);
    if (rec.masked_source != window.text || rec.masked_cut != window.cut || rec.outcome.failures.empty()) {
        rec.masked_source.assign(window.text);
        rec.masked_cut = window.cut;
        rec.masked_secrets = redact::line_secrets(window.text, window.cut);
        // Bytes that are not UTF-8 leave as U+FFFD: the outcome goes out as JSON. A character of the lossy
        // text takes at most 4 bytes, so these bytes hold more characters than are shown when the line does.
        auto entry = cut_chars(lossy_utf8(text::take_bytes(window.text, 4 * redact::kShownChars)),
                               redact::kShownChars);
        rec.masked_text = lossy_utf8(redact::mask_entry(entry, rec.masked_secrets));
    }
    ImportFailure failure{line, rec.masked_text, lossy_utf8(masked_reason_text(err, rec.masked_secrets))};
    if (listed)
        rec.outcome.failures.push_back(std::move(failure));
    else
        rec.first_unlisted = std::move(failure);
}

void record_proxies(Recorder& rec, std::vector<model::Proxy>& batch) {
    std::vector<std::string> keys;
    std::vector<std::size_t> hashes;
    keys.reserve(batch.size());
    hashes.reserve(batch.size());
    for (const auto& proxy : batch) {
        keys.push_back(model::dedupe_key(proxy));
        hashes.push_back(key_hash(keys.back()));
        rec.seen.prefetch(hashes.back());
    }
    for (std::size_t i = 0; i < batch.size(); ++i)
        keep_unless_seen(rec, std::move(batch[i]), keys[i], hashes[i]);
    batch.clear();
}

void make_room(Recorder& rec, std::size_t more) {
    rec.outcome.proxies.reserve(rec.outcome.proxies.size() + more);
    rec.seen.reserve(rec.seen.size() + more);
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
