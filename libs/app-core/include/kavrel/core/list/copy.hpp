#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// The selected proxies put on the clipboard as share links, one after the other.
namespace kavrel::core {

class AppCore;

// The number of proxies whose text reached the clipboard.
std::expected<std::uint64_t, std::string> copy_proxies(AppCore& core, const std::vector<std::int64_t>& ids);

inline constexpr std::string_view kNothingSelected = "Chưa chọn proxy nào";
inline constexpr std::string_view kNothingCopied = "Không chép được proxy nào: {}";
inline constexpr std::string_view kClipboardFailed = "Không chép được vào bộ nhớ tạm: {}";

}  // namespace kavrel::core
