#pragma once

#include <chrono>
#include <string>

#include "kavrel/core/config.hpp"
#include "kavrel/http/client.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::core::update {

inline constexpr std::string_view kClientFailed = "Không tạo được kết nối tới máy chủ cập nhật";
inline constexpr std::string_view kBadFeedUrl = "Địa chỉ máy chủ cập nhật trong app bị hỏng";

// The one client setting of all update traffic: never through a proxy, 15 s to connect, 60 s per read,
// the caller's total, https only for an https feed, at most two redirects and only within the feed's origin,
// "Kavrel/{version}" as user agent.
http::Options update_http_client(const url::Url& anchor, const CoreConfig& config,
                                 std::chrono::seconds total);

}  // namespace kavrel::core::update
