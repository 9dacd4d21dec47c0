/*
 * Turns a connection's status, the settings and two address lookups into one report of findings
 * and user-facing notes, which a separate function writes out as text. The combining step receives
 * everything as arguments and takes no AppCore, so it can be called with hand-made values, while
 * the task starts from AppCore and yields the same report type.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/connect/ip_change.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/settings.hpp"
#include "kavrel/rt/runtime.hpp"

// What the outside world sees of the connection: the exit IP against the last check's, an IPv6 route that
// bypasses the proxy, and advice.
namespace kavrel::core {

struct LeakReport {
    std::optional<std::string> exit_ip;
    std::optional<std::string> expected_ip;
    // Empty is a third state beside true and false. Check the value, not just presence: an
    // optional holding false still passes a plain if.
    std::optional<bool> ip_matches_proxy;
    std::optional<bool> ipv6_leak;
    std::optional<std::string> ipv6_address;
    // Unlike the optional findings, this has no unknown state: left unset, it reads as false.
    bool dns_via_proxy = false;
    std::vector<std::string> notes;
    // Compares the notes too, in order, so the same notes in another order make two reports
    // unequal.
    bool operator==(const LeakReport&) const = default;
};

// The findings from the status, the settings and the two lookups.
LeakReport build_leak_report(const Status& status, const Settings& settings, const CurrentIp& exit,
                             const std::optional<std::string>& ipv6,
                             const std::optional<std::string>& expected);
rt::Task<LeakReport> leak_test(std::shared_ptr<AppCore> core);
std::string leak_report_to_json(const LeakReport& r);

inline constexpr std::string_view kNoteNotConnected = "Chưa kết nối: IP trên là IP thật của máy.";
// A mismatch is not proof of a leak, so the text also names a proxy that changes its IP by
// session.
inline constexpr std::string_view kNoteMismatch =
    "IP ra khác IP lần kiểm gần nhất của proxy: proxy có thể đổi IP theo phiên, hoặc lưu lượng không đi qua "
    "proxy. Hãy kiểm tra lại proxy.";
inline constexpr std::string_view kNoteExpectedUnknown =
    "Chưa biết IP ra của proxy (hãy bấm kiểm tra proxy) nên chưa so được.";
inline constexpr std::string_view kNoteMatch = "IP ra khớp IP của proxy.";
inline constexpr std::string_view kNoteIpv6Leak =
    "Máy vẫn ra Internet bằng IPv6 thật dù đã chọn chặn IPv6: IP thật có thể bị lộ.";
inline constexpr std::string_view kNoteSystemProxy =
    "Chế độ proxy hệ thống chỉ bảo vệ app theo proxy hệ thống (trình duyệt...). App khác và DNS của chúng "
    "vẫn đi thẳng bằng IP thật, và không có kill switch: dùng chế độ cả máy để chống rò.";
inline constexpr std::string_view kNoteKillSwitchOff =
    "Kill switch đang tắt: nếu lõi dừng bất thường, máy sẽ đi thẳng bằng IP thật.";
inline constexpr std::string_view kNoteWebRtc =
    "Trình duyệt có thể lộ IP thật qua WebRTC: hãy tắt WebRTC hoặc dùng tiện ích chặn rò WebRTC.";

}  // namespace kavrel::core
