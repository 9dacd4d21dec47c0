#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/core/list/form.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"

// One set of ticked changes applied to many selected proxies.
namespace kavrel::core {

class AppCore;

struct BulkCredentials {
    std::optional<std::string> username;
    std::optional<std::string> password;
};
struct BulkRename {
    std::string prefix;
    std::int64_t start = 0;
};
// Every member optional: absent or null means the change is not ticked.
struct BulkEdit {
    std::optional<PlainKind> kind;
    std::optional<std::int64_t> port;
    std::optional<BulkCredentials> credentials;
    std::optional<std::optional<std::string>> group;  // ticked: the value, none removes
    std::optional<BulkRename> rename;
    std::optional<std::optional<std::string>> ip_change_link;
};

struct BulkError {
    std::int64_t id = 0;
    std::string reason;
    bool operator==(const BulkError&) const = default;
};
struct BulkEditReport {
    std::uint64_t changed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t duplicates = 0;
    std::vector<BulkError> errors;
};

std::expected<BulkEdit, json::Error> read_bulk_edit(const json::Value& v);
std::expected<BulkEditReport, std::string> bulk_edit(AppCore& core, const std::vector<std::int64_t>& ids,
                                                     const BulkEdit& edit);
std::string bulk_report_to_json(const BulkEditReport& report);

inline constexpr std::string_view kPrefixBadChar = "Tiền tố tên có ký tự không hợp lệ";
inline constexpr std::string_view kPrefixTooLong = "Tiền tố tên dài quá 100 ký tự";
inline constexpr std::string_view kBadStart = "Số bắt đầu phải từ 0 đến 1000000000";
inline constexpr std::string_view kNothingTicked = "Chưa chọn mục nào để sửa";
inline constexpr std::string_view kRowNotFound = "Không tìm thấy proxy";
inline constexpr std::size_t kPrefixMax = 100;
inline constexpr std::int64_t kStartMax = 1'000'000'000;

}  // namespace kavrel::core
