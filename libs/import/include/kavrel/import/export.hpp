#pragma once

#include <expected>
#include <string>

#include "kavrel/model/proxy.hpp"

namespace kavrel::import {

// Why a proxy has no link form.
struct ExportError {
    std::string reason;
    bool operator==(const ExportError&) const = default;
    // "không xuất được thành link: " and the reason.
    std::string text() const;
};

// A share link for every kind but WireGuard, a WireGuard configuration text for WireGuard.
std::expected<std::string, ExportError> share_link(const model::Proxy& proxy);

}  // namespace kavrel::import
