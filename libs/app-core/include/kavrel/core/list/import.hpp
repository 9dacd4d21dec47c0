#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/list/form.hpp"
#include "kavrel/import/outcome.hpp"

// The bulk way into the list: a pasted or loaded text, stored in one transaction.
namespace kavrel::core {

class AppCore;

struct ImportReport {
    std::uint64_t added = 0;
    std::uint64_t duplicates = 0;
    std::vector<import::ImportFailure> errors;  // texts masked by the parser
};

std::expected<ImportReport, std::string> import_proxies(AppCore& core, std::string_view text,
                                                        const std::optional<std::string>& group,
                                                        PlainLineKind default_plain);
std::string import_report_to_json(const ImportReport& report);

inline constexpr std::size_t kImportMaxBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kImportTooLarge = "Nội dung quá lớn (tối đa 8 MB)";

}  // namespace kavrel::core
