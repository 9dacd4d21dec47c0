// A check run's ids and the rows its two branches read from them, a few hundred at a time.
#include "kavrel/core/check/feed.hpp"

#include <algorithm>

#include "kavrel/store/error.hpp"

namespace kavrel::core {

namespace {

// The kinds probed directly: HTTP with or without TLS, and SOCKS5. The store's kind word stands for the
// protocol: a row is readable only while the two agree.
bool probed_directly(std::string_view kind) {
    return kind == "http" || kind == "https" || kind == "socks5";
}

}  // namespace

std::vector<std::int64_t> first_of_each(std::span<const std::int64_t> ids) {
    if (std::ranges::adjacent_find(ids, std::ranges::greater_equal{}) == ids.end())
        return {ids.begin(), ids.end()};  // already ascending without repeats, as a whole list is
    std::vector<std::int64_t> sorted(ids.begin(), ids.end());
    std::ranges::sort(sorted);
    sorted.erase(std::ranges::unique(sorted).begin(), sorted.end());
    std::vector<bool> taken(sorted.size());
    std::vector<std::int64_t> out;
    out.reserve(sorted.size());
    for (std::int64_t id : ids) {
        const auto at = static_cast<std::size_t>(std::ranges::lower_bound(sorted, id) - sorted.begin());
        if (taken[at]) continue;
        taken[at] = true;
        out.push_back(id);
    }
    return out;
}

std::uint64_t count_rows(AppCore& core, std::span<const std::int64_t> distinct) {
    std::vector<std::int64_t> ascending(distinct.begin(), distinct.end());
    if (!std::ranges::is_sorted(ascending)) std::ranges::sort(ascending);
    auto counted = core.store.lock()->count_present(ascending);
    return counted ? *counted : distinct.size();
}

std::vector<CheckInput> CheckFeed::next(AppCore& core) {
    const std::size_t end = std::min(at_ + kFeedIds, ids_->size());
    const std::span<const std::int64_t> ids(ids_->data() + at_, end - at_);
    at_ = end;
    std::vector<CheckInput> inputs;
    const bool direct = branch_ == CheckBranch::Direct;
    auto wanted = [direct](std::string_view kind) { return probed_directly(kind) == direct; };
    auto give = [&inputs](std::int64_t id, std::expected<store::StoredProxy, store::StoreError> row) {
        if (row)
            inputs.emplace_back(check_input::Loaded{id, std::move(row->proxy)});
        else
            inputs.emplace_back(check_input::Failed{id, store::to_text(row.error())});
    };
    core.store.lock()->get_each(ids, wanted, give);
    return inputs;
}

}  // namespace kavrel::core
