#include "kavrel/import/outcome.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "kavrel/import/link.hpp"
#include "kavrel/import/text.hpp"
#include "kavrel/model/identity.hpp"
#include "kavrel/redact/line.hpp"
#include "kavrel/redact/mask.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/hex.hpp"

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

// Where the reader cut a detail to its length.
constexpr std::string_view kCut = "\u2026";

// A detail that is not shown: the mask, and the "…" of a cut after it.
std::string masked_detail(std::string_view detail) {
    return std::string(redact::kMask) + std::string(detail.ends_with(kCut) ? kCut : "");
}

// Where a server value holds user information ("alice:pw@1.2.3.4") or a cut part of it: masked. The rest of
// a named server field is no secret.
std::string named_server(std::string_view server) {
    if (auto at = server.rfind('@'); at != std::string_view::npos)
        return std::string(redact::kMask) + std::string(server.substr(at));
    bool address = std::ranges::all_of(server, [](char c) {
        return text::hex_digit_value(c) >= 0 || std::string_view(":.%[]").find(c) != std::string_view::npos;
    });
    if (server.find(':') != std::string_view::npos && !address) return masked_detail(server);
    return std::string(server);
}

// A Shadowsocks method as its names are written: lower-case letters, digits and "-".
bool method_like(std::string_view method) {
    return !method.empty() && std::ranges::all_of(method, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Why an entry was refused, with the detail it took from the line shown only where it is known to be no
// secret: a port or a host where the line shows one, a value of a named field that is no secret, the
// product's own words. A key pasted in the wrong place is masked all the same.
std::string masked_reason_text(const ImportLineError& e, Origin origin, const redact::ShownLine& shown) {
    using K = ImportLineError::Kind;
    bool line = origin == Origin::Line;
    auto masked = e;
    if (e.payload.empty()) return e.text();
    switch (e.kind) {
        case K::BadPort:
            if (line && !redact::shows_port(shown, e.payload)) masked.payload = masked_detail(e.payload);
            break;
        case K::BadServer:
            if (!line) {
                masked.payload = named_server(e.payload);
            } else if (!redact::shows_host(shown, e.payload)) {
                masked.payload = masked_detail(e.payload);
            }
            break;
        case K::BadSsMethod:
            if (line && !method_like(e.payload)) masked.payload = masked_detail(e.payload);
            break;
        case K::Unsupported:
            // A value the reader cut to its length names nothing it knows, and may be the start of a key.
            if (e.payload.ends_with(kCut)) {
                auto value = e.payload.find_last_of(" =") + 1;
                masked.payload = e.payload.substr(0, value) + masked_detail(e.payload);
            }
            break;
        case K::Other:
            break;
        default:
            return e.text();
    }
    masked.payload = redact::mask_key_runs(masked.payload);
    return masked.text();
}

}  // namespace

std::string masked_reason(std::string_view line, const ImportLineError& e) {
    auto window = mask_window(line);
    return masked_reason_text(e, Origin::Line, redact::show_line(window.text, window.cut));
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

void record_line(Recorder& rec, std::uint64_t line, std::string_view source, EntryResult result,
                 Origin origin) {
    if (auto* proxy = std::get_if<model::Proxy>(&result)) {
        auto key = model::dedupe_key(*proxy);
        keep_unless_seen(rec, std::move(*proxy), key, key_hash(key));
        return;
    }
    const auto& err = std::get<ImportLineError>(result);
    bool listed = rec.outcome.failures.size() < kMaxListedFailures;
    if (!listed && rec.unlisted++ > 0) return;
    // Refused entries are shown to the user: only what is known to be no secret leaves in the clear. The
    // entries of a one-line JSON or YAML text share one line, which is read once.
    auto window = mask_window(source);
    if (rec.masked_source != window.text || rec.masked_cut != window.cut || rec.outcome.failures.empty()) {
        rec.masked_source.assign(window.text);
        rec.masked_cut = window.cut;
        rec.masked_shown = redact::show_line(window.text, window.cut);
        // Bytes that are not UTF-8 leave as U+FFFD: the outcome goes out as JSON.
        rec.masked_shown.text = lossy_utf8(rec.masked_shown.text);
    }
    ImportFailure failure{line, rec.masked_shown.text,
                          lossy_utf8(masked_reason_text(err, origin, rec.masked_shown))};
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
