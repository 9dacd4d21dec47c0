/*
 * Turns a build failure into one line of Vietnamese text for the user. The builders return errors
 * as typed values, and the wording is kept here alone, so callers can tell cases apart without
 * comparing strings.
 */
#include "kavrel/singbox/build_error.hpp"

#include <fmt/core.h>

#include "kavrel/model/overload.hpp"

namespace kavrel::singbox {

std::string to_text(const BuildError& e) {
    using namespace build_error;
    // The overload set has no catch-all branch, so a new alternative in BuildError does not
    // compile until it is given a text here. Each branch must return std::string, as std::visit
    // needs one common result type.
    return std::visit(
        model::Overload{
            [](const InvalidProxy& x) {
                return fmt::format("proxy \"{}\" không hợp lệ: {}", x.name, x.reason);
            },
            [](const EmptyTag&) { return std::string("tag rỗng"); },
            [](const InvalidRemoteDns& x) {
                return fmt::format("địa chỉ DNS từ xa không hợp lệ: {}", x.detail);
            },
            [](const ZeroPort& x) { return fmt::format("cổng {} không được bằng 0", x.which); },
            [](const DuplicatePort& x) { return fmt::format("cổng {} bị dùng nhiều lần", x.port); },
            [](const InvalidLogLevel& x) { return fmt::format("mức log không hợp lệ: {}", x.level); },
            [](const EmptyClashSecret&) { return std::string("Clash API cần secret khác rỗng"); },
            [](const EmptyCheckList&) { return std::string("danh sách proxy cần kiểm tra đang trống"); },
            [](const InvalidTunName& x) { return fmt::format("tên card mạng ảo không hợp lệ: {}", x.name); },
            [](const InvalidRouting& x) {
                return fmt::format("quy tắc chia luồng không hợp lệ: {}", x.error);
            },
        },
        e);
}

}  // namespace kavrel::singbox
