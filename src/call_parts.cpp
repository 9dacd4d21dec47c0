/*
 * Puts a command call whose arguments came in several parts back together. CallParts::add takes
 * one part at a time, reads its name with part_name and keeps the text so far in calls_ under the
 * call's id. It returns nothing while parts are still due, the whole CommandCall with the last
 * one, or an error text. Parts must come in order from 0, and most refusals also drop the call
 * they belong to.
 */
#include "kavrel/shell/call_parts.hpp"

#include <algorithm>
#include <charconv>

namespace kavrel::shell {

namespace {

constexpr auto kCallKept = std::chrono::minutes(1);
constexpr std::size_t kLongestId = 64;

// id is a view into the text that was parsed, so that text must outlive the name and stay
// unchanged.
struct PartName {
    std::string_view id;
    std::size_t index = 0;
    std::size_t count = 0;
};

std::optional<std::size_t> number(std::string_view text) {
    std::size_t n = 0;
    // Nine digits at most, so the value fits even a 32-bit size_t. A sign or a trailing character
    // is refused below.
    if (text.empty() || text.size() > 9) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// "id:index:count", the id of letters, digits and hyphens.
std::optional<PartName> part_name(std::string_view text) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    PartName name{text.substr(0, first)};
    auto index = number(text.substr(first + 1, second - first - 1));
    auto count = number(text.substr(second + 1));
    const bool id_ok =
        !name.id.empty() && name.id.size() <= kLongestId && std::ranges::all_of(name.id, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        });
    // index below count also rules out a count of 0: "a1:2:3" is the last of three parts, "a1:3:3"
    // is refused.
    if (!id_ok || !index || !count || *index >= *count) return std::nullopt;
    name.index = *index;
    name.count = *count;
    return name;
}

}  // namespace

void CallParts::drop_stale(Clock::time_point now) {
    // since is renewed by each accepted part, so the limit is on the pause between parts, not on
    // the whole call.
    std::erase_if(calls_, [&](const auto& entry) { return now - entry.second.since > kCallKept; });
}

std::expected<std::optional<CommandCall>, std::string> CallParts::add(CallPart part, Clock::time_point now) {
    drop_stale(now);
    auto name = part_name(part.part);
    if (!name) {
        // The call the part was meant for cannot finish any more: it goes now, not a minute later.
        if (auto it = calls_.find(std::string_view(part.part).substr(0, part.part.find(':')));
            it != calls_.end())
            calls_.erase(it);
        return std::unexpected("call part not understood: " + part.part.substr(0, 80));
    }
    auto it = calls_.find(name->id);
    // Drops the call begun under this id, if there is one, so its text is not kept for a call that
    // can no longer finish; later parts under the id are then refused as well.
    auto refuse = [&](std::string why) {
        if (it != calls_.end()) calls_.erase(it);
        return std::unexpected(std::move(why));
    };
    if (name->count > kCallParts && too_large_) return refuse(too_large_(part.name));
    // A call in one piece has no part name and does not come through here, so 2 is the least.
    if (name->count < 2 || name->count > kCallParts)
        return refuse("call of " + std::to_string(name->count) + " parts: from 2 to " +
                      std::to_string(kCallParts) + " are taken");
    // Counted in bytes, while the page cuts at a third of this number in UTF-16 units: one unit
    // takes at most three bytes in UTF-8.
    if (part.args_piece.size() > kCallPart)
        return refuse("call part of " + std::to_string(part.args_piece.size()) + " bytes: at most " +
                      std::to_string(kCallPart) + " are taken");
    if (name->index == 0) {
        if (it != calls_.end()) return refuse("call part 0 of " + std::string(name->id) + " sent twice");
        // Checked only when a call begins, so calls already under way can still finish when the
        // table is full.
        if (calls_.size() >= kUnfinishedCalls)
            return std::unexpected("too many calls still being sent: at most " +
                                   std::to_string(kUnfinishedCalls));
        // The text grows as parts come: a call that never finishes holds only what it was sent.
        Call call{std::move(part.name), std::move(part.args_piece), name->count, 1, now};
        // The key is a copy of the id, since the view ends with part.
        calls_.emplace(std::string(name->id), std::move(call));
        return std::nullopt;
    }
    if (it == calls_.end())
        return std::unexpected("call part " + std::to_string(name->index) + " of " + std::string(name->id) +
                               " without the parts before it");
    Call& call = it->second;
    if (name->index != call.next)
        return refuse("call part " + std::to_string(name->index) + " of " + std::string(name->id) +
                      " came where part " + std::to_string(call.next) + " was due");
    if (name->count != call.count || part.name != call.name)
        return refuse("call part " + std::to_string(name->index) + " of " + std::string(name->id) +
                      " names another call");
    call.args_json.append(part.args_piece);
    call.since = now;
    // With a count of 3, part 1 raises next to 2 and more is awaited; part 2 raises it to 3 and
    // the call is whole.
    if (++call.next < call.count) return std::nullopt;
    // The text is moved out before the erase, which destroys what call refers to.
    CommandCall whole{std::move(call.name), std::move(call.args_json)};
    calls_.erase(it);
    return whole;
}

}  // namespace kavrel::shell
