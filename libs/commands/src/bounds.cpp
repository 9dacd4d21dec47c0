#include "bounds.hpp"
#include "json_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kavrel/commands/args.hpp"
#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/core/connect/routing.hpp"
#include "kavrel/core/list/form.hpp"
#include "kavrel/core/list/import.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/model/routing.hpp"

namespace kavrel::commands {

namespace {

// An argument of a few small values: an id, a form, a filter, a name, a password. Its texts may be as long
// as any call carries: each field's own check answers a text too long in its own words.
constexpr std::size_t kFew = 64;
constexpr std::size_t kAny = kLargestArgument;

// A routing setting: its 500 rules of five values and 400 bypass lines fit four times over, so a few too
// many still reach the routing's own reading; settings hold one, with about twenty values beside it.
constexpr std::size_t kRoutingValues = 16'384;

constexpr auto kBounds = std::to_array<ArgBound>({
    {"add_proxy", kFew, kAny, TooLarge::Internal},
    {"add_proxy_link", kFew, kAny, TooLarge::Paste},
    {"bulk_edit_proxies", kFew, kAny, TooLarge::Selection, "ids"},
    {"check_proxies", kFew, kAny, TooLarge::Ids, "ids"},
    {"connect", kFew, kAny, TooLarge::Internal},
    {"copy_proxies", kFew, kAny, TooLarge::Selection, "ids"},
    {"delete_proxies", kFew, kAny, TooLarge::Ids, "ids"},
    {"edit_proxy", kFew, kAny, TooLarge::Internal},
    {"export_backup", kFew, kAny, TooLarge::Internal},
    {"get_proxy_edit", kFew, kAny, TooLarge::Internal},
    {"import_proxies", kFew, kAny, TooLarge::Import},
    {"list_proxies", kFew, kAny, TooLarge::Internal},
    {"parse_proxy_line", kFew, kAny, TooLarge::Paste},
    {"proxy_changes", kFew, kAny, TooLarge::Internal},
    {"proxy_rows", kFew, kAny, TooLarge::Internal, "ids"},
    {"remove_lock", kFew, kAny, TooLarge::Internal},
    {"replace_proxy_link", kFew, kAny, TooLarge::Paste},
    {"restore_backup", kFew, kAny, TooLarge::Internal},
    {"save_routing", kRoutingValues, kAny, TooLarge::Routing},
    {"save_settings", kRoutingValues + kFew, kAny, TooLarge::Internal},
    {"set_ip_change_link", kFew, kAny, TooLarge::Internal},
    {"set_lock_password", kFew, kAny, TooLarge::Internal},
    {"unlock", kFew, kAny, TooLarge::Internal},
    {"update_proxy", kFew, kAny, TooLarge::Internal},
});

// The items of a JSON array written as text (checked as JSON already), counted without reading them.
std::size_t count_items(std::string_view text) {
    std::string_view inner;
    std::size_t items = 0;
    if (array_inner(text, inner)) each_item(inner, [&](std::string_view) { return ++items, true; });
    return items;
}

// The text of the last member named key of the object written as text, if it reads as one.
std::string_view member(std::string_view object, std::string_view key) {
    auto outline = json::parse_outline(object);
    if (!outline) return {};
    std::string_view found;
    for (const auto& m : outline->members)
        if (m.key == key) found = m.text;
    return found;
}

std::string routing_refusal(std::string_view args) {
    const std::string_view routing = member(args, "routing");
    auto counted =
        model::count_error(count_items(member(routing, "rules")), count_items(member(routing, "bypass")));
    // More than any call carries, the counts unread: the bypass list is what grows that long.
    const std::string reason =
        counted ? model::to_text(*counted) : "danh sách bỏ qua quá dài (tối đa 200 dòng)";
    return fmt::format(fmt::runtime(core::kRoutingRefused), reason);
}

}  // namespace

const ArgBound* arg_bound(std::string_view command) {
    auto it = std::ranges::find(kBounds, command, &ArgBound::command);
    return it == kBounds.end() ? nullptr : &*it;
}

std::string too_large_text(const ArgBound& bound, std::string_view args) {
    switch (bound.refusal) {
        case TooLarge::Import:
            return std::string(core::kImportTooLarge);
        case TooLarge::Paste:
            return std::string(core::kPasteTooLong);
        case TooLarge::Routing:
            return routing_refusal(args);
        case TooLarge::Selection:
            return fmt::format(fmt::runtime(core::kTooManySelected), core::kSelectionMax);
        case TooLarge::Ids:
            return fmt::format("Danh sách proxy quá dài (tối đa {} MB)", kLargestArgument >> 20);
        case TooLarge::Internal:
            break;
    }
    return std::string(kInternalError);
}

}  // namespace kavrel::commands
