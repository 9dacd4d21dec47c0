/*
 * Turns the chosen proxies into share links, one per line, and puts them on the clipboard. Rows
 * are read under the store lock, then the links are built and written after it is released. A row
 * that fails does not stop the others, and the result is the number of links copied.
 */
#include "kavrel/core/list/copy.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/list/form.hpp"
#include "kavrel/import/export.hpp"

namespace kavrel::core {

std::expected<std::uint64_t, std::string> copy_proxies(AppCore& core, const std::vector<std::int64_t>& ids) {
    auto selection = check_selection(ids);
    if (!selection) return std::unexpected(std::move(selection.error()));
    if (selection->empty()) return std::unexpected(std::string(kNothingSelected));

    // A proxy, or the text of why its row could not be read.
    std::vector<std::variant<model::Proxy, std::string>> items;
    items.reserve(selection->size());
    {
        auto guard = core.store.lock();
        for (std::int64_t id : *selection) {
            auto row = guard->get(id);
            if (!row)
                items.emplace_back(store_error_text(row.error()));
            else if (!*row)
                items.emplace_back(not_found_text(id));
            else
                items.emplace_back(std::move((*row)->proxy));
        }
    }

    std::string joined;
    std::uint64_t count = 0;
    std::optional<std::string> first_failure;
    for (auto& item : items) {
        std::optional<std::string> failure;
        if (auto* proxy = std::get_if<model::Proxy>(&item)) {
            auto text = import::share_link(*proxy);
            if (text) {
                // The line break goes before each link but the first, so the text neither starts
                // nor ends with one.
                if (count++ > 0) joined += '\n';
                joined += *text;
            } else {
                failure = capitalize_first(text.error().text());
            }
        } else {
            failure = std::move(std::get<std::string>(item));
        }
        // Just the first reason is kept, and it is shown only if no link could be made.
        if (failure && !first_failure) first_failure = std::move(failure);
    }
    // The selection was not empty, so a count of zero means each item failed and first_failure is
    // set.
    if (count == 0)
        return std::unexpected(fmt::format(fmt::runtime(kNothingCopied), first_failure.value_or("")));
    if (!core.platform.clipboard)
        return std::unexpected(fmt::format(fmt::runtime(kClipboardFailed), "không có bộ nhớ tạm"));
    auto written = core.platform.clipboard->write_text(joined);
    if (!written) return std::unexpected(fmt::format(fmt::runtime(kClipboardFailed), written.error()));
    return count;
}

}  // namespace kavrel::core
