#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kavrel/import/error.hpp"
#include "kavrel/import/hash_index.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/redact/line.hpp"

namespace kavrel::import {

// The kind given to plain lines without a scheme.
enum class PlainKind { Http, Socks5 };

struct ImportFailure {
    std::uint64_t line = 0;
    std::string text;    // the entry's text as redact::show_line shows it
    std::string reason;  // the display text of the refusal, secrets masked
    bool operator==(const ImportFailure&) const = default;
};

struct ImportOutcome {
    std::vector<model::Proxy> proxies;
    std::vector<ImportFailure> failures;
    std::uint64_t duplicates = 0;
};

using EntryResult = std::variant<model::Proxy, ImportLineError>;

// Refusals listed one by one; the rest are summed up in one closing failure. An 8 MB text of tiny bad
// entries would otherwise make millions of records, each with its own copy of a line.
inline constexpr std::size_t kMaxListedFailures = 10'000;

// One import call's outcome with its repeat set.
struct Recorder {
    ImportOutcome outcome;
    // Each kept proxy's index in outcome.proxies under the hash of its dedupe key: an 8 MiB text can hold
    // half a million proxies, whose keys kept as strings would double the outcome's memory. Equal hashes are
    // told apart by the keys themselves.
    HashIndex seen;
    // The last masked source line: the entries of a one-line JSON or YAML text all share one line.
    std::string masked_source;
    bool masked_cut = false;
    redact::ShownSpans masked_spans;
    redact::ShownLine masked_shown;
    std::uint64_t unlisted = 0;  // refusals beyond kMaxListedFailures
    ImportFailure first_unlisted;
};

// The display text of the refusal of a line, with a value it took from the line shown only where the
// line's shown text shows it too, or where it is one of the program's own words.
std::string masked_reason(std::string_view line, const ImportLineError& e);

// Keeps a proxy unless its dedupe key was seen; appends a failure with its masked source text.
void record_line(Recorder& rec, std::uint64_t line, std::string_view source, EntryResult result);

// Records the proxies as record_line does, in order, and empties the batch. The repeat set is read for the
// whole batch at once, so that a large import does not wait on memory for each lookup in turn.
void record_proxies(Recorder& rec, std::vector<model::Proxy>& batch);

// Room for `more` proxies, so that a large import neither moves its records nor rebuilds its repeat set.
void make_room(Recorder& rec, std::size_t more);

// The outcome, closed by one failure that counts the refusals not listed (at the first of them), if any.
ImportOutcome finish(Recorder&& rec);

}  // namespace kavrel::import
