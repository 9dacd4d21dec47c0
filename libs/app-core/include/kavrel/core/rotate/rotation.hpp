#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/connect/connect.hpp"
#include "kavrel/rt/runtime.hpp"

// Moving the connection on to another stored proxy: the rotation turn (automatic or by hand), the switch
// to the next usable proxy and connecting the first live one.
namespace kavrel::core {

class AppCore;

// One rotation turn; turn is the timer's turn number (none for a turn by hand).
rt::Task<std::expected<void, std::string>> rotation_turn(std::shared_ptr<AppCore> core,
                                                         std::optional<std::uint64_t> turn);
// An index below n (0 when n < 2), from the clock hashed under per-thread random keys.
std::size_t random_index(std::size_t n);
// Connects the first stored proxy whose last check did not find it dead.
rt::Task<StatusResult> connect_first(std::shared_ptr<AppCore> core);
// A rotation turn by hand, under the rotation permit and with the rotating flag shown.
rt::Task<StatusResult> rotate_now(std::shared_ptr<AppCore> core);
// Switches to the next usable proxy of the whole list after the current (or last) one.
rt::Task<StatusResult> next_proxy(std::shared_ptr<AppCore> core);

inline constexpr std::string_view kNotConnected = "Chưa kết nối proxy nào";
inline constexpr std::string_view kNoCandidate = "Không còn proxy hợp lệ để xoay";
inline constexpr std::string_view kInGroup = " trong nhóm ";
inline constexpr std::string_view kDeadSkipped = " (đã bỏ qua proxy đã kiểm là chết)";
inline constexpr std::string_view kRotationStopped = ". Đã dừng tự xoay, vẫn giữ kết nối hiện tại.";
inline constexpr std::string_view kNoProxies = "Chưa có proxy nào. Hãy nhập proxy trước.";
inline constexpr std::string_view kAllDead =
    "Mọi proxy đều đã kiểm là chết. Hãy kiểm tra lại hoặc nhập proxy mới.";
inline constexpr std::string_view kRotationOff =
    "Tự xoay proxy đang tắt. Hãy bật trong Cài đặt → Tự xoay proxy.";
inline constexpr std::string_view kNoOtherProxy =
    "Không còn proxy nào khác để chuyển (đã bỏ qua proxy đã kiểm là chết)";

}  // namespace kavrel::core
