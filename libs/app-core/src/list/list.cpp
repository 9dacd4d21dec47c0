/*
 * Answers the proxy list's queries: it reads a filter from JSON, runs store reads under the
 * store's lock and returns the results as values or JSON text. Row queries share one path, in
 * which the store folds shown rows into parts, each part writes its rows straight to JSON, and the
 * parts are joined into one array. Store errors become text on the way out.
 */
#include "kavrel/core/list/list.hpp"

#include <array>
#include <functional>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/list/form.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {

namespace {

// The order matters: read_filter_field picks the target by index, and the array form of a filter
// relies on the same positions.
constexpr std::array<std::string_view, 4> kFilterFields = {"search", "group", "alive", "countryCode"};
constexpr std::size_t kSearchMax = 128;
constexpr std::size_t kCountryMax = 8;

// Index 2 is the boolean alive, and the other indexes are optional texts. A null alive leaves the
// filter unset, which differs from false.
std::expected<void, json::Error> read_filter_field(ProxyFilter& f, std::size_t i, const json::Value& v) {
    if (i == 2) {
        if (v.is_null()) return {};
        if (v.type != json::Type::Bool) return std::unexpected(json::invalid_type(v, "a boolean").at(v.end));
        f.alive = v.boolean;
        return {};
    }
    auto t = read_opt_text(v);
    if (!t) return std::unexpected(std::move(t.error()));
    (i == 0 ? f.search : i == 1 ? f.group : f.country_code) = std::move(*t);
    return {};
}

}  // namespace

// Accepts an array in kFilterFields order or an object with those keys. A short array is fine:
// with one element only search is read and the other three stay unset.
std::expected<ProxyFilter, json::Error> read_proxy_filter(const json::Value& v) {
    ProxyFilter f;
    if (v.is_array()) {
        // Checked before the loop, since read_filter_field would treat an index past 3 as the
        // country code.
        if (v.array.size() > kFilterFields.size())
            return std::unexpected(json::invalid_length(v.array.size(), "4 elements in sequence").at(v.end));
        for (std::size_t i = 0; i < v.array.size(); ++i)
            if (auto r = read_filter_field(f, i, v.array[i]); !r)
                return std::unexpected(std::move(r.error()));
        return f;
    }
    auto r =
        read_members(v, "struct ProxyFilter", kFilterFields, 0,
                     [&](std::size_t i, const json::Value& value) { return read_filter_field(f, i, value); });
    if (!r) return std::unexpected(std::move(r.error()));
    return f;
}

namespace {

// One chunk of a list's answer: each row becomes its ProxyRow as soon as it is read and is written at once,
// so the answer's rows are never held as records; no secret is read, the kind column standing for the
// protocol's kind.
struct AnswerPart {
    // Holds bare row objects without the enclosing brackets, which rows_answer adds once for all
    // parts.
    json::Writer json;
    ProxyRow row;  // reused from row to row: its texts keep their room
};

void write_part(AnswerPart& part, store::ShownProxy&& shown) {
    fill_proxy_row(part.row, shown);
    write_proxy_row(part.json, part.row);
}

// The list's answer, one compact JSON array, from one of the store's shown-row reads: read(store, done)
// folds with write_part and calls done once the rows are read, when the store is let go.
template <class Read>
std::expected<std::string, std::string> rows_answer(AppCore& core, const Read& read) {
    std::expected<std::vector<AnswerPart>, store::StoreError> parts;
    {
        auto guard = core.store.lock();
        // The callback unlocks a guard taken outside it, which Clang's thread safety analysis
        // cannot follow, so the analysis is switched off for this lambda.
        parts = read(*guard, [&guard]() KAVREL_NO_THREAD_SAFETY_ANALYSIS { guard.unlock(); });
    }
    if (!parts) return std::unexpected(store::to_text(parts.error()));
    // Two bytes for the brackets and one per part for a comma, so the answer is built without
    // regrowing. Parts of 10 and 20 bytes reserve 2 + 11 + 21 = 34, and the answer takes 33.
    std::size_t size = 2;
    for (const auto& part : *parts) size += part.json.str().size() + 1;
    std::string answer;
    answer.reserve(size);
    answer += '[';
    for (auto& part : *parts) {
        std::string text = std::move(part.json).str();
        // A part that received no rows must be skipped before the comma is added, or the array
        // would hold an empty place.
        if (text.empty()) continue;
        // A size above 1 means that something already follows the opening bracket.
        if (answer.size() > 1) answer += ',';
        answer += text;
    }
    answer += ']';
    return answer;
}

}  // namespace

// The texts are trimmed and cut before the store is locked. The callback refers to query, which
// lives until rows_answer returns.
std::expected<std::string, std::string> list_proxies(AppCore& core, const ProxyFilter& filter) {
    store::ProxyFilter query;
    query.search = text::trim_to_chars(filter.search, kSearchMax);
    query.group = text::trim_to_chars(filter.group, kGroupMax);
    query.country_code = text::trim_to_chars(filter.country_code, kCountryMax);
    query.alive = filter.alive;
    return rows_answer(core, [&](store::ProxyStore& store, const std::function<void()>& done) {
        return store.list_shown<AnswerPart>(query, write_part, done);
    });
}

std::expected<std::string, std::string> proxy_rows(AppCore& core, const std::vector<std::int64_t>& ids) {
    return rows_answer(core, [&](store::ProxyStore& store, const std::function<void()>& done) {
        return store.shown_rows<AnswerPart>(ids, write_part, done);
    });
}

// The guard is a temporary that lives to the end of the full expression, so the lock covers the
// whole call.
store::Changes proxy_changes(AppCore& core, std::uint64_t since) {
    return core.store.lock()->changes_since(since);
}

std::string changes_to_json(const store::Changes& changes) {
    json::Writer w;
    w.begin_object();
    w.key("revision").uinteger(changes.revision);
    w.key("whole").boolean(changes.whole);
    w.key("ids").begin_array();
    for (std::int64_t id : changes.ids) w.integer(id);
    w.end_array();
    w.end_object();
    return std::move(w).str();
}

// The guard is named here, so the store stays locked until the function returns, through the error
// text too.
std::expected<std::vector<store::GroupCount>, std::string> groups(AppCore& core) {
    auto guard = core.store.lock();
    auto counts = guard->group_counts();
    if (!counts) return std::unexpected(store::to_text(counts.error()));
    return std::move(*counts);
}

// Unlike in groups, the lock ends with the first statement, before the result is looked at.
std::expected<std::uint64_t, std::string> proxy_count(AppCore& core) {
    auto counted = core.store.lock()->count();
    if (!counted) return std::unexpected(store::to_text(counted.error()));
    return *counted;
}

std::string groups_to_json(const std::vector<store::GroupCount>& groups) {
    json::Writer w;
    w.begin_array();
    for (const auto& g : groups) {
        w.begin_object();
        w.key("name").string(g.name);
        w.key("count").uinteger(static_cast<std::uint64_t>(g.count));
        w.end_object();
    }
    w.end_array();
    return std::move(w).str();
}

}  // namespace kavrel::core
