#include "kavrel/import/outcome.hpp"
#include "kavrel/model/keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/chars.hpp"

namespace kavrel::import {

namespace {

// What is read of a source line for what it may show: its start, the whole of any line a link or a plain
// proxy may be (at most 16384 bytes).
struct MaskWindow {
    std::string_view text;
    bool cut = false;  // the line goes on past it
};

MaskWindow mask_window(std::string_view source) {
    auto line = trim(strip_bom(source));
    auto window = text::take_bytes(line, kMaxLineBytes);
    return {window, window.size() < line.size()};
}

// The part of the window the view stands at, or none where it does not point into it.
redact::Span span_in(std::string_view window, std::string_view part) {
    std::less_equal<const char*> before;
    if (part.empty() || !before(window.data(), part.data()) ||
        !before(part.data() + part.size(), window.data() + window.size()))
        return {};
    auto b = static_cast<std::size_t>(part.data() - window.data());
    return {b, b + part.size()};
}

redact::ShownSpans spans_in(std::string_view window, const Taken& taken) {
    return {span_in(window, taken.scheme), span_in(window, taken.server), span_in(window, taken.port),
            taken.keyed};
}

// The text of the window the span stands at; empty for none.
std::string_view part(std::string_view window, redact::Span span) {
    return span.given() ? window.substr(span.begin, span.end - span.begin) : std::string_view();
}

// Why an entry was refused: the program's words, and a value taken from the input as vouch() kept it (the
// value where it vouched, else the mask), with any run of a key's letters in it masked. A masked value that
// is the port or the scheme the line's shown text shows is named as the line shows it.
// shown: the spans of the window the line's shown text shows.
std::string masked_reason_text(const ImportLineError& e, std::string_view window,
                               const redact::ShownSpans& shown) {
    const auto& payload = e.payload();
    if (e.value_at() >= payload.size()) return e.text();
    auto value = std::string(std::string_view(payload).substr(e.value_at()));
    // A scheme is named in lower case, as its reader reads it.
    if (auto port = part(window, shown.port); e.masks(port)) value = port;
    if (auto scheme = part(window, shown.scheme); e.masks(scheme)) value = ascii_lower(scheme);
    return e.text_with_value(redact::mask_key_runs(value));
}

// The reason with the entry's place in a list that shares its line, if it has one.
std::string placed(std::string reason, std::size_t place) {
    if (place == 0) return reason;
    return fmt::format("mục {}: {}", place, reason);
}

}  // namespace

std::string masked_reason(std::string_view line, const ImportLineError& e) {
    auto window = mask_window(line);
    auto shown = redact::show_line(window.text, spans_in(window.text, e.taken), window.cut);
    return placed(masked_reason_text(e, window.text, shown.shown), e.place);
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
    // A value longer than a line (a path, a host, a list of addresses) is refused with its entry: the store
    // takes none, and it would cost as much at every later check.
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        if (auto name = model::long_value(proxy->protocol))
            result = other(model::KeyFault{model::KeyField::LongSecret, 0, *name});
    }
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        auto key = model::dedupe_key(*proxy);
        keep_unless_seen(rec, std::move(*proxy), key, key_hash(key));
        return;
    }
    const auto& err = std::get<ImportLineError>(result);
    bool listed = rec.outcome.failures.size() < kMaxListedFailures;
    if (!listed && rec.unlisted++ > 0) return;
    // Refused entries are shown to the user: only what the reader took from the line, and the program's own
    // words, leave in the clear. The entries of a one-line JSON or YAML text share one line, which is read
    // once.
    auto window = mask_window(source);
    auto spans = spans_in(window.text, err.taken);
    if (rec.masked_source != window.text || rec.masked_cut != window.cut || rec.masked_spans != spans ||
        rec.outcome.failures.empty()) {
        rec.masked_source.assign(window.text);
        rec.masked_cut = window.cut;
        rec.masked_spans = spans;
        rec.masked_shown = redact::show_line(window.text, spans, window.cut);
        rec.masked_shown.text = lossy_utf8(rec.masked_shown.text);
    }
    // Bytes that are not UTF-8 leave as U+FFFD: the outcome goes out as JSON.
    ImportFailure failure{
        line, rec.masked_shown.text,
        lossy_utf8(placed(masked_reason_text(err, window.text, rec.masked_shown.shown), err.place))};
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
