/*
 * Builds an item that carries only an id and its error.
 */
#include "kavrel/core/check/records.hpp"

namespace kavrel::core {

CheckItem error_item(std::int64_t id, std::string text) {
    CheckItem item;
    item.id = id;
    item.error = std::move(text);
    return item;
}

}  // namespace kavrel::core
