#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/check/error.hpp"

namespace kavrel::check {

enum class IpProviderKind { IpApi, IpInfo, IpIfy };

struct IpProvider {
    IpProviderKind kind = IpProviderKind::IpApi;
    std::string url;
    bool operator==(const IpProvider&) const = default;
};

// What every probe works with; shared read-only.
struct NetConfig {
    std::string latency_url;            // answers GET with 204
    std::vector<IpProvider> providers;  // in the order tried
    std::chrono::milliseconds timeout{10000};
    std::string user_agent;  // "zovar-izivu/{version}"
};

// The result of one probe. A failed check has only error; an alive one has latency_ms, and either the exit
// fields or the error that kept them out.
struct ProbeReport {
    bool alive = false;
    std::optional<std::uint32_t> latency_ms;
    std::optional<std::string> exit_ip;  // standard text form
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> org;
    std::optional<bool> hosting;
    std::optional<CheckError> error;
    bool operator==(const ProbeReport&) const = default;
};

inline ProbeReport failed(CheckError e) {
    ProbeReport r;
    r.error = std::move(e);
    return r;
}

// The provider list in the order tried, from the three lookup URLs.
std::vector<IpProvider> providers(std::string ip_api_url, std::string ipinfo_url, std::string ipify_url);

}  // namespace kavrel::check
