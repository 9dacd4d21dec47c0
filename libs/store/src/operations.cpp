// The store's reading and writing operations. Every SQL text is fixed; input only ever reaches SQLite as a
// bound parameter.
#include <algorithm>
#include <string>

#include "kavrel/model/identity.hpp"
#include "kavrel/store/collect.hpp"
#include "kavrel/store/proxy_store.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/trim.hpp"
#include "write.hpp"

namespace kavrel::store {

using detail::bytes_of;
using detail::db_error;
using detail::now_seconds;
using detail::seal_protocol;

namespace {

// IS NOT compares NULL like a plain value: with ?2 null no row is left out, where <> would give
// NULL and hide every match.
constexpr std::string_view kFindDuplicate =
    "SELECT id, name FROM proxies WHERE dedupe_hash = ?1 AND id IS NOT ?2";
// ?9 fills both times, so a new row has created_at equal to updated_at. The check columns are not
// named and start as NULL, which is the state of a row never checked.
constexpr std::string_view kInsertRow =
    "INSERT INTO proxies (name, kind, server, port, group_name, note, tags, secret, dedupe_hash, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '[]', ?7, ?8, ?9, ?9)";
// created_at, tags, ip_change_link and the check columns are not named, so an edit leaves them as
// they are; kClearCheck runs separately when the check result must go.
constexpr std::string_view kUpdateRow =
    "UPDATE proxies SET name = ?1, kind = ?2, server = ?3, port = ?4, group_name = ?5, note = ?6, secret = "
    "?7, "
    "dedupe_hash = ?8, updated_at = ?9 WHERE id = ?10";
// The five columns go together: a NULL checked_at makes the row count as unchecked, and a latency
// or exit address left behind would belong to no check.
constexpr std::string_view kClearCheck =
    "UPDATE proxies SET alive = NULL, latency_ms = NULL, exit_ip = NULL, country_code = NULL, checked_at = "
    "NULL "
    "WHERE id = ?1";
constexpr std::string_view kSetLink = "UPDATE proxies SET ip_change_link = ?1, updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kGroupCounts =
    "SELECT group_name, COUNT(*) FROM proxies WHERE group_name IS NOT NULL GROUP BY group_name ORDER BY "
    "group_name";

// get_each reads column 2 of this list by its position, so reordering PROXY_COLUMNS changes what
// its filter is given.
std::string select_columns() {
    return "SELECT " + std::string(PROXY_COLUMNS) + " FROM proxies";
}

struct Duplicate {
    std::int64_t id;
    std::string name;
};

// dedupe_hash is UNIQUE, so one step finds the only possible match. An edit passes its own id as
// self, or the row would be reported as a duplicate of itself. The name is copied out because the
// text of a column does not outlive the statement, which ends with this call.
std::expected<std::optional<Duplicate>, StoreError> find_duplicate(sqlite::Database& db,
                                                                   const std::string& hash,
                                                                   std::optional<std::int64_t> self) {
    auto stmt = db.prepare(kFindDuplicate);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    KAVREL_TRY_DB(stmt->bind(1, std::string_view(hash)));
    KAVREL_TRY_DB(self ? stmt->bind(2, *self) : stmt->bind_null(2));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row) return std::optional<Duplicate>{};
    return std::optional<Duplicate>{Duplicate{stmt->column_int(0), std::string(stmt->column_text(1))}};
}

// A row whose secret no longer opens (the key it was sealed with is gone) is still what its plain dedupe hash
// proves it to be when a protocol with nothing secret in it gives that hash.
std::expected<StoredProxy, StoreError> decode_or_prove(sqlite::Database& db, const SecretSealer& sealer,
                                                       const RawRow& row) {
    auto decoded = decode_row(sealer, row);
    // Only a secret that does not open is worth proving; a row that decodes, or fails for another
    // reason, goes back as it is.
    if (decoded || !std::holds_alternative<store_error::Unseal>(decoded.error())) return decoded;
    for (auto& protocol : keyless_protocols(row.kind)) {
        model::Proxy proxy{std::string(row.name), std::string(row.server),
                           static_cast<std::uint16_t>(row.port), protocol};
        // No id is left out here, since the row being proved is the very one that should be found.
        auto same = find_duplicate(db, proxy_dedupe_hash(proxy), std::nullopt);
        if (!same) return std::unexpected(std::move(same.error()));
        // The hash must lead back to this same row. A match on another id says nothing about this
        // one, and the next protocol is tried.
        if (*same && (*same)->id == row.id) return decode_row_with(sealer, row, std::move(proxy.protocol));
    }
    // Nothing proved it, so the Unseal error is returned; update_many recognises it and lets the
    // user's new data replace the row.
    return decoded;
}

// Keep is the only edit that looks at the stored value. The text of Set is trimmed the same way as
// in add, so both paths store group and note in one form.
std::optional<std::string> resolve(const TextEdit& edit, const std::optional<std::string>& stored) {
    if (std::holds_alternative<text_edit::Keep>(edit)) return stored;
    if (std::holds_alternative<text_edit::Clear>(edit)) return std::nullopt;
    return text::trimmed_or_none(std::get<text_edit::Set>(edit).text);
}

}  // namespace

// Sealing comes before the transaction, so a failure there leaves nothing begun. The duplicate
// check and the insert share one transaction, and a return before the commit stores no row.
std::expected<std::int64_t, StoreError> ProxyStore::add(const model::Proxy& proxy,
                                                        const std::optional<std::string>& group,
                                                        const std::optional<std::string>& note) {
    auto sealed = seal_protocol(*sealer_, proxy);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    const std::string& hash = sealed->dedupe_hash;
    std::int64_t now = now_seconds();

    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto dup = find_duplicate(db_, hash, std::nullopt);
    if (!dup) return std::unexpected(std::move(dup.error()));
    // Found here, a duplicate can be reported with its id and name; left to the UNIQUE constraint,
    // it would come back as a plain database error.
    if (*dup) return std::unexpected(store_error::Duplicate{(*dup)->id, std::move((*dup)->name)});

    auto stmt = db_.prepare(kInsertRow);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    KAVREL_TRY_DB(stmt->bind(1, std::string_view(proxy.name)));
    KAVREL_TRY_DB(stmt->bind(2, proxy_kind(proxy.protocol)));
    KAVREL_TRY_DB(stmt->bind(3, std::string_view(proxy.server)));
    KAVREL_TRY_DB(stmt->bind(4, std::int64_t{proxy.port}));
    KAVREL_TRY_DB(stmt->bind(5, text::trimmed_or_none(group)));
    KAVREL_TRY_DB(stmt->bind(6, text::trimmed_or_none(note)));
    KAVREL_TRY_DB(stmt->bind_blob(7, sealed->sealed));
    KAVREL_TRY_DB(stmt->bind(8, std::string_view(hash)));
    KAVREL_TRY_DB(stmt->bind(9, now));
    KAVREL_TRY_DB(stmt->step());
    // SQLite keeps this per connection and overwrites it at the next insert, so it is read
    // directly after the step.
    std::int64_t id = db_.last_insert_rowid();
    stmt = sqlite::Statement();
    KAVREL_TRY_DB(tx->commit());
    return id;
}

// Runs all edits in one transaction and gives one outcome per item, in the order of items. A
// missing row, a duplicate or a failed seal costs only its own item, while a database error ends
// the call before the commit, so no edit is kept. Later items see the writes of earlier ones: two
// items that swap the endpoints of rows 1 and 2 both end as Duplicate, since each hash is still
// held by the other row.
std::expected<std::vector<UpdateOutcome>, StoreError> ProxyStore::update_many(
    const std::vector<ProxyUpdate>& items) {
    std::int64_t now = now_seconds();
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto read = db_.prepare(select_columns() + " WHERE id = ?1");
    if (!read) return std::unexpected(db_error(std::move(read.error())));
    auto write = db_.prepare(kUpdateRow);
    if (!write) return std::unexpected(db_error(std::move(write.error())));
    auto clear = db_.prepare(kClearCheck);
    if (!clear) return std::unexpected(db_error(std::move(clear.error())));

    std::vector<UpdateOutcome> outcomes;
    outcomes.reserve(items.size());
    for (const auto& item : items) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each
        // reused statement is reset before its binds.
        read->reset();
        KAVREL_TRY_DB(read->bind(1, item.id));
        auto found = read->step();
        if (!found) return std::unexpected(db_error(std::move(found.error())));
        if (!*found) {
            outcomes.emplace_back(update_outcome::NotFound{});
            continue;
        }
        auto raw = read_row(*read);
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto stored = decode_or_prove(db_, *sealer_, *raw);
        // A secret that no longer opens is what the user enters again: the rest of the row stays readable.
        const bool unopened = !stored && std::holds_alternative<store_error::Unseal>(stored.error());
        // A database error concerns the whole batch and ends it; a row that fails to decode for
        // another reason is only this item's failure.
        if (!stored && !unopened) {
            if (std::holds_alternative<store_error::Database>(stored.error()))
                return std::unexpected(std::move(stored.error()));
            outcomes.emplace_back(update_outcome::Failed{to_text(stored.error())});
            continue;
        }

        std::string hash = proxy_dedupe_hash(item.proxy);
        // The item's own id is left out, so an edit that keeps the endpoint does not clash with
        // itself. Checking before sealing also spares the sealing of an item that is turned down.
        auto dup = find_duplicate(db_, hash, item.id);
        if (!dup) return std::unexpected(std::move(dup.error()));
        if (*dup) {
            outcomes.emplace_back(update_outcome::Duplicate{std::move((*dup)->name), (*dup)->id});
            continue;
        }
        auto sealed = seal_protocol(*sealer_, item.proxy);
        if (!sealed) {
            outcomes.emplace_back(update_outcome::Failed{to_text(sealed.error())});
            continue;
        }
        // Copies a raw column into an owned string, giving both branches of the choices below the
        // same type.
        auto plain = [](std::optional<std::string_view> v) {
            return v ? std::optional<std::string>(*v) : std::nullopt;
        };
        // With an unopened secret, stored holds an error and must not be dereferenced, so Keep
        // falls back on the raw columns, which are not sealed.
        auto group = resolve(item.group, unopened ? plain(raw->group_name) : stored->group);
        auto note = resolve(item.note, unopened ? plain(raw->note) : stored->note);
        // unopened has to come first: it stops the evaluation before stored is dereferenced. With
        // no old endpoint to compare, the row is treated as changed.
        bool endpoint_changed = unopened || model::dedupe_key(stored->proxy) != model::dedupe_key(item.proxy);

        write->reset();
        KAVREL_TRY_DB(write->bind(1, std::string_view(item.proxy.name)));
        KAVREL_TRY_DB(write->bind(2, proxy_kind(item.proxy.protocol)));
        KAVREL_TRY_DB(write->bind(3, std::string_view(item.proxy.server)));
        KAVREL_TRY_DB(write->bind(4, std::int64_t{item.proxy.port}));
        KAVREL_TRY_DB(write->bind(5, group));
        KAVREL_TRY_DB(write->bind(6, note));
        KAVREL_TRY_DB(write->bind_blob(7, sealed->sealed));
        KAVREL_TRY_DB(write->bind(8, std::string_view(hash)));
        KAVREL_TRY_DB(write->bind(9, now));
        KAVREL_TRY_DB(write->bind(10, item.id));
        KAVREL_TRY_DB(write->step());
        // A check result speaks for the endpoint it was made on. It is cleared in the same
        // transaction as the edit, so no reader sees the new endpoint with the old result.
        if (endpoint_changed) {
            clear->reset();
            KAVREL_TRY_DB(clear->bind(1, item.id));
            KAVREL_TRY_DB(clear->step());
        }
        outcomes.emplace_back(update_outcome::Updated{});
    }
    // read is stepped once per item and may still stand on the last row found; the reset ends that
    // read before the commit.
    read->reset();
    KAVREL_TRY_DB(tx->commit());
    return outcomes;
}

// One item gives exactly one outcome, so front() is there once update_many succeeds. Outcomes
// other than Updated become errors; the text of Failed is already made by to_text and goes into
// Other, which prints it unchanged.
std::expected<void, StoreError> ProxyStore::update(const ProxyUpdate& item) {
    auto outcomes = update_many({item});
    if (!outcomes) return std::unexpected(std::move(outcomes.error()));
    const UpdateOutcome& o = outcomes->front();
    if (auto* d = std::get_if<update_outcome::Duplicate>(&o))
        return std::unexpected(store_error::Duplicate{d->id, d->name});
    if (std::holds_alternative<update_outcome::NotFound>(o))
        return std::unexpected(store_error::NotFound{item.id});
    if (auto* f = std::get_if<update_outcome::Failed>(&o))
        return std::unexpected(store_error::Other{f->text});
    return {};
}

// The link is sealed once, before the transaction, and the same blob is bound for each id. When
// trimming leaves no link, NULL is bound instead, which removes the stored one.
std::expected<std::uint64_t, StoreError> ProxyStore::set_ip_change_link(
    const std::vector<std::int64_t>& ids, const std::optional<std::string>& link) {
    std::optional<Bytes> sealed;
    if (auto kept = text::trimmed_or_none(link)) {
        auto s = seal(*sealer_, bytes_of(*kept));
        if (!s) return std::unexpected(std::move(s.error()));
        sealed = std::move(*s);
    }
    std::int64_t now = now_seconds();
    auto tx = sqlite::Transaction::begin(db_);
    if (!tx) return std::unexpected(db_error(std::move(tx.error())));
    auto stmt = db_.prepare(kSetLink);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    std::uint64_t changed = 0;
    for (std::int64_t id : ids) {
        stmt->reset();
        KAVREL_TRY_DB(sealed ? stmt->bind_blob(1, *sealed) : stmt->bind_null(1));
        KAVREL_TRY_DB(stmt->bind(2, now));
        KAVREL_TRY_DB(stmt->bind(3, id));
        KAVREL_TRY_DB(stmt->step());
        // changes() counts the rows of the latest update: 1 for a stored id, 0 for a missing one.
        // For ids 5, 5 and 9 with 9 missing the result is 2, as a repeated id counts each time.
        changed += static_cast<std::uint64_t>(db_.changes());
    }
    stmt->reset();
    KAVREL_TRY_DB(tx->commit());
    return changed;
}

// A missing row is an empty optional and not an error. A row whose secret no longer opens is still
// returned when its hash proves what it is.
std::expected<std::optional<StoredProxy>, StoreError> ProxyStore::get(std::int64_t id) {
    auto stmt = db_.prepare(select_columns() + " WHERE id = ?1");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    KAVREL_TRY_DB(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row) return std::optional<StoredProxy>{};
    auto raw = read_row(*stmt);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto decoded = decode_or_prove(db_, *sealer_, *raw);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<StoredProxy>{std::move(*decoded)};
}

// Hands over rows one at a time in the order of ids, holding no list of them. A missing id is
// passed over without a call to give, so the caller cannot count on one call per id. Failures go
// to give as well, and the walk goes on with the next id.
void ProxyStore::get_each(
    std::span<const std::int64_t> ids, const std::function<bool(std::string_view)>& wanted,
    const std::function<void(std::int64_t, std::expected<StoredProxy, StoreError>)>& give) {
    auto stmt = db_.prepare(select_columns() + " WHERE id = ?1");
    for (std::int64_t id : ids) {
        // No row has been read at this point, so wanted is asked with an empty view whether the
        // caller should hear of the failure.
        auto failed = [&](SqliteError e) {
            if (wanted({})) give(id, std::unexpected(db_error(std::move(e))));
        };
        // A failed prepare is reported for each id in turn, so the error is copied and not moved
        // out: the next id needs it again.
        if (!stmt) {
            failed(stmt.error());
            continue;
        }
        stmt->reset();
        if (auto bound = stmt->bind(1, id); !bound) {
            failed(std::move(bound.error()));
            continue;
        }
        auto row = stmt->step();
        if (!row) {
            failed(std::move(row.error()));
            continue;
        }
        // The filter runs before the row is decoded, so that no secret is opened for a row the
        // caller does not want.
        if (!*row || !wanted(stmt->column_text(2))) continue;
        auto raw = read_row(*stmt);
        if (!raw) {
            give(id, std::unexpected(std::move(raw.error())));
            continue;
        }
        // Uses decode_row alone, without the proof by hash: a secret that does not open reaches
        // the caller as an error, unlike in get.
        give(id, decode_row(*sealer_, *raw));
    }
}

// The ids must be ascending, or the merge walks past matches. They should also be distinct: the
// lookups count a repeated id each time, the merge only once.
std::expected<std::uint64_t, StoreError> ProxyStore::count_present(std::span<const std::int64_t> ascending) {
    // A few ids are looked up one by one; more are matched against every id of the table, read in one pass
    // over its smallest index (a million lookups took two seconds, the pass a tenth of one).
    constexpr std::size_t kLookedUp = 1024;
    std::uint64_t count = 0;
    if (ascending.size() <= kLookedUp) {
        auto stmt = db_.prepare("SELECT 1 FROM proxies WHERE id = ?1");
        if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
        for (std::int64_t id : ascending) {
            stmt->reset();
            KAVREL_TRY_DB(stmt->bind(1, id));
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error(std::move(row.error())));
            count += *row ? 1 : 0;
        }
        return count;
    }
    auto stmt = db_.prepare("SELECT id FROM proxies");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    std::vector<std::int64_t> stored;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(std::move(row.error())));
        if (!*row) break;
        stored.push_back(stmt->column_int(0));
    }
    // The query has no ORDER BY and may follow the order of an index, while the merge needs both
    // sides ascending.
    std::ranges::sort(stored);
    // The side with the smaller id moves on, and both move on a match. Ids 2, 5, 9 against stored
    // 1, 5, 9, 12: 1 is passed, then 2, then 5 and 9 match, and the walk ends with a count of 2.
    for (std::size_t i = 0, j = 0; i < ascending.size() && j < stored.size();) {
        if (ascending[i] == stored[j]) {
            ++count;
            ++i;
            ++j;
        } else if (ascending[i] < stored[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return count;
}

// Returns the statement bound but not stepped, so the caller reads rows at its own pace. Filters
// are joined by AND, and one that is unset or blank after trimming adds nothing.
std::expected<sqlite::Statement, StoreError> ProxyStore::select_rows(const ProxyFilter& filter,
                                                                     std::string_view columns) {
    // Only fixed fragments join the text; every value is a parameter.
    std::string sql = "SELECT " + std::string(columns) + " FROM proxies WHERE 1 = 1";
    // The placeholders carry no numbers, so values must be added in the order their question marks
    // join the text.
    std::vector<std::variant<std::string, std::int64_t>> values;
    if (filter.group) {
        if (auto g = text::trim(*filter.group); !g.empty()) {
            sql += " AND group_name = ?";
            values.emplace_back(std::string(g));
        }
    }
    if (filter.country_code) {
        if (auto c = text::trim(*filter.country_code); !c.empty()) {
            sql += " AND country_code = ?";
            // The comparison is exact, so the input is brought to upper case first: " vn " is
            // looked up as "VN".
            values.emplace_back(text::ascii_upper(c));
        }
    }
    // Rows never checked have a NULL alive and match neither true nor false; they appear only when
    // this filter is unset.
    if (filter.alive) {
        sql += " AND alive = ?";
        values.emplace_back(std::int64_t{*filter.alive ? 1 : 0});
    }
    if (filter.search && !filter.search->empty()) {
        std::string pattern = "%";
        // The wildcards of LIKE and the escape sign itself are escaped, so the search is for the
        // literal text: 50%_a becomes %50\%\_a%.
        for (char ch : *filter.search) {
            if (ch == '%' || ch == '_' || ch == '\\') pattern.push_back('\\');
            pattern.push_back(ch);
        }
        pattern.push_back('%');
        sql += " AND (name LIKE ? ESCAPE '\\' OR server LIKE ? ESCAPE '\\')";
        // Two placeholders take the pattern, so it is copied for the first and moved only into the
        // second.
        values.emplace_back(pattern);
        values.emplace_back(std::move(pattern));
    }
    sql += " ORDER BY id LIMIT ? OFFSET ?";
    // SQLite takes OFFSET only together with LIMIT, and a negative LIMIT means no limit; -1
    // therefore keeps the offset usable without one.
    values.emplace_back(filter.limit ? std::int64_t{*filter.limit} : std::int64_t{-1});
    values.emplace_back(std::int64_t{filter.offset});

    auto stmt = db_.prepare(sql);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    // SQLite numbers its parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < values.size(); ++i) {
        int index = static_cast<int>(i + 1);
        if (auto* s = std::get_if<std::string>(&values[i]))
            KAVREL_TRY_DB(stmt->bind(index, std::string_view(*s)));
        else
            KAVREL_TRY_DB(stmt->bind(index, std::get<std::int64_t>(values[i])));
    }
    return std::move(*stmt);
}

// The rows come in order of id, each once, whatever the order or repeats of ids: 7, 3, 7 is bound
// as [7,3,7] and gives rows 3 and 7. No ids give [], which matches nothing.
std::expected<sqlite::Statement, StoreError> ProxyStore::select_shown_by_ids(
    std::span<const std::int64_t> ids) {
    // The ids go in as one bound JSON array, so that any number of them takes one statement.
    std::string list = "[";
    for (std::int64_t id : ids) {
        // A length above 1 means an id already follows the bracket, so the comma goes only between
        // ids.
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
    }
    list += ']';
    auto stmt = db_.prepare("SELECT " + std::string(SHOWN_COLUMNS) +
                            " FROM proxies WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    KAVREL_TRY_DB(stmt->bind(1, std::string_view(list)));
    return std::move(*stmt);
}

std::expected<std::uint64_t, StoreError> ProxyStore::count() {
    auto stmt = db_.prepare("SELECT COUNT(*) FROM proxies");
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    // COUNT without GROUP BY gives one row even on an empty table, so only the error of the step
    // needs checking.
    return static_cast<std::uint64_t>(stmt->column_int(0));
}

std::expected<std::uint64_t, StoreError> ProxyStore::clear() {
    // No WHERE: SQLite's truncation, which tells no row hook, so the log hears it here.
    KAVREL_TRY_DB(db_.exec("DELETE FROM proxies"));
    tracking_->log.cleared();
    // These deletions raise SQLite's total of changes without a call of the hook. Adding them to
    // heard keeps the two in step, or notice_unheard_writes would take them for writes it missed.
    tracking_->heard += db_.changes();
    return static_cast<std::uint64_t>(db_.changes());
}

std::expected<std::vector<StoredProxy>, StoreError> ProxyStore::list(const ProxyFilter& filter) {
    auto stmt = select_rows(filter, PROXY_COLUMNS);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return collect_rows(std::move(*stmt), *sealer_);
}

// Rows without a group are left out, so the counts may add up to less than count(). The loop ends
// only when the rows run out, and an error midway drops the groups gathered so far.
std::expected<std::vector<GroupCount>, StoreError> ProxyStore::group_counts() {
    auto stmt = db_.prepare(kGroupCounts);
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    std::vector<GroupCount> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(std::move(row.error())));
        if (!*row) return out;
        out.push_back(GroupCount{std::string(stmt->column_text(0)), stmt->column_int(1)});
    }
}

}  // namespace kavrel::store

#undef KAVREL_TRY_DB
