// Picking one row for a rotation or a switch by indexed queries, so that a pick at a million rows reads a few
// pages and not the whole list. Every SQL text is made of fixed fragments; input only reaches SQLite bound.
#include <algorithm>
#include <string>

#include "kavrel/store/proxy_store.hpp"
#include "kavrel/text/trim.hpp"
#include "write.hpp"

namespace kavrel::store {

using detail::db_error;

namespace {

// Tries of a pick by id before the candidates are counted. A try is one lookup by id and misses only on an id
// without a candidate row: ids as dense as imports make them end at the first, and even with one id in twenty
// a candidate (a group spread thin, most rows dead) the count, which reads every candidate, is left to fewer
// than one pick in a hundred thousand.
constexpr int kIdTries = 256;

// ?1 the id, ?2 the excluded id, ?3 the group.
std::string candidate_sql(const Candidates& c, bool grouped, std::string_view head, std::string_view tail) {
    std::string sql(head);
    sql += " FROM proxies WHERE id IS NOT ?2";
    if (grouped) sql += " AND group_name = ?3";
    // The rule of a row marked dead: a check result (checked_at) that did not find it alive.
    if (c.live_only) sql += " AND (checked_at IS NULL OR alive = 1)";
    sql += ' ';
    sql += tail;
    return sql;
}

}  // namespace

std::expected<std::optional<std::int64_t>, StoreError> ProxyStore::candidate_query(const Candidates& c,
                                                                                   std::string_view head,
                                                                                   std::string_view tail,
                                                                                   std::int64_t id) {
    std::string_view group = c.group ? text::trim(*c.group) : std::string_view();
    auto stmt = db_.prepare(candidate_sql(c, !group.empty(), head, tail));
    if (!stmt) return std::unexpected(db_error(std::move(stmt.error())));
    KAVREL_TRY_DB(stmt->bind(1, id));
    KAVREL_TRY_DB(c.excluded ? stmt->bind(2, *c.excluded) : stmt->bind_null(2));
    if (!group.empty()) KAVREL_TRY_DB(stmt->bind(3, group));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(std::move(row.error())));
    if (!*row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{stmt->column_int(0)};
}

std::expected<std::optional<std::int64_t>, StoreError> ProxyStore::next_candidate(
    const Candidates& c, std::optional<std::int64_t> from) {
    if (from) {
        // The walk starts after `from` only when it is a row of the group; otherwise at the first row.
        Candidates any_row{c.group, std::nullopt, false};
        auto in_group = candidate_query(any_row, "SELECT id", "AND id = ?1", *from);
        if (!in_group) return in_group;
        if (*in_group) {
            auto after = candidate_query(c, "SELECT id", "AND id > ?1 ORDER BY id LIMIT 1", *from);
            if (!after || *after) return after;
        }
    }
    return candidate_query(c, "SELECT id", "ORDER BY id LIMIT 1", 0);
}

std::expected<std::optional<std::int64_t>, StoreError> ProxyStore::random_candidate(
    const Candidates& c, const std::function<std::size_t(std::size_t)>& draw) {
    auto first = candidate_query(c, "SELECT id", "ORDER BY id LIMIT 1", 0);
    if (!first || !*first) return first;
    auto last = candidate_query(c, "SELECT id", "ORDER BY id DESC LIMIT 1", 0);
    if (!last || !*last) return last;
    // An id drawn evenly between the first and last candidate is taken when it names a candidate: each
    // candidate is then as likely as any other, as when one is drawn from all of them counted.
    auto span = static_cast<std::uint64_t>(**last - **first) + 1;
    for (int i = 0; i < kIdTries; ++i) {
        auto id = **first + static_cast<std::int64_t>(draw(static_cast<std::size_t>(span)) % span);
        auto hit = candidate_query(c, "SELECT id", "AND id = ?1", id);
        if (!hit || *hit) return hit;
    }
    auto count = candidate_query(c, "SELECT COUNT(*)", "", 0);
    if (!count || !*count || **count <= 0) return std::optional<std::int64_t>{};
    auto n = static_cast<std::size_t>(**count);
    std::size_t index = std::min(draw(n), n - 1);
    return candidate_query(c, "SELECT id", "ORDER BY id LIMIT 1 OFFSET ?1", static_cast<std::int64_t>(index));
}

}  // namespace kavrel::store
