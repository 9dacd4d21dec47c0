#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kavrel/core/connect/connect.hpp"
#include "kavrel/model/routing.hpp"
#include "kavrel/rt/runtime.hpp"

// The routing editor's commands: the saved rules, saving them, and reconnecting to put them in use.
namespace kavrel::core {

class AppCore;

struct RoutingReply {
    model::Routing routing;
    bool needs_reconnect = false;
};

// True when a running engine was started with rules other than these (or with unknown rules).
bool routing_needs_reconnect(AppCore& core, const model::Routing& routing);
RoutingReply get_routing(AppCore& core);
// Normalises and saves the rules; every other setting stays as it is.
std::expected<RoutingReply, std::string> save_routing(AppCore& core, const model::Routing& routing);
// Reconnects the current proxy so that the saved rules are used.
rt::Task<StatusResult> apply_routing(std::shared_ptr<AppCore> core);
std::string routing_reply_to_json(const RoutingReply& r);

inline constexpr std::string_view kRoutingRefused = "Quy tắc chưa lưu được: {}.";
inline constexpr std::string_view kRoutingNextTime =
    "Chưa kết nối proxy nào: quy tắc sẽ dùng từ lần kết nối tới.";

}  // namespace kavrel::core
