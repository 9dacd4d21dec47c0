/*
 * Turns a StoreError into a line of Vietnamese text by visiting the alternative it holds. The
 * lambdas take the alternatives by type with no catch-all, so a new alternative needs a lambda of
 * its own here. The text of Other passes unchanged, so a message already made by to_text can
 * travel on inside it without being wrapped twice.
 */
#include "kavrel/store/error.hpp"

#include <fmt/format.h>

#include "kavrel/model/overload.hpp"

namespace kavrel::store {

std::string to_text(const StoreError& e) {
    using namespace store_error;
    return std::visit(
        model::Overload{
            [](const Database& d) { return fmt::format("lỗi cơ sở dữ liệu: {}", d.error.message); },
            [](const Json& j) { return fmt::format("lỗi dữ liệu JSON: {}", j.message); },
            [](const Seal& s) { return fmt::format("không mã hoá được dữ liệu bí mật: {}", s.text); },
            [](const Unseal& s) { return fmt::format("không giải mã được dữ liệu bí mật: {}", s.text); },
            [](const NotFound& n) { return fmt::format("không tìm thấy proxy #{}", n.id); },
            [](const NewerSchema& n) {
                return fmt::format("cơ sở dữ liệu thuộc phiên bản mới hơn ({} > {}), hãy cập nhật app",
                                   n.found, n.supported);
            },
            [](const Damaged& d) { return fmt::format("dữ liệu proxy #{} bị hỏng: {}", d.id, d.reason); },
            [](const Duplicate& d) { return fmt::format("trùng proxy #{} ({})", d.id, d.name); },
            [](const Other& o) { return o.text; },
        },
        e);
}

}  // namespace kavrel::store
