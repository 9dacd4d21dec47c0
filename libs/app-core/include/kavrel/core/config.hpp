#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "kavrel/core/backup/container.hpp"

namespace kavrel::core {

// The fixed values the shell hands to AppCore at start.
struct CoreConfig {
    std::string version;
    std::string update_url;
    std::string update_key;  // Base64 of the Ed25519 key that verifies update signatures
    std::string app_id = "kavrel";
    std::chrono::seconds update_first_delay{10};
    std::chrono::seconds update_interval{43200};
    std::filesystem::path install_dir;
    std::chrono::seconds watch_interval{2};
    std::chrono::seconds rotation_unit{60};
    std::chrono::seconds ip_change_wait{5};
    std::chrono::seconds ip_change_timeout{15};
    std::size_t check_concurrency = 16;
    std::size_t check_batch_size = 50;
    bool tun_only = false;  // forces the settings' mode to tun when loaded and on every change
    // The certificate authorities every HTTPS request of the program trusts; empty: the system's bundle.
    std::filesystem::path ca_bundle;
    // The user's sealing key for the store's secret columns (outside the data folder).
    std::filesystem::path seal_key_file;
    // The outside services the proxy checker asks through each proxy (tests point them at loopback).
    std::string latency_url = "https://www.gstatic.com/generate_204";
    std::string ip_api_url =
        "http://ip-api.com/json/?fields=status,message,country,countryCode,city,isp,org,as,hosting,query";
    std::string ipinfo_url = "https://ipinfo.io/json";
    std::string ipify_url = "https://api.ipify.org?format=json";
    std::chrono::milliseconds probe_timeout{10000};  // one request of a probe, and a direct check's lookup
    // The exit-IP lookups of the running connection, in the order they are asked, and the IPv6 echo of the
    // leak test (tests point them at loopback).
    std::string exit_ipinfo_url = "https://ipinfo.io/json";
    std::string exit_ip_api_url =
        "http://ip-api.com/json/?fields=status,message,country,countryCode,city,isp,org,query";
    std::string ipv6_echo_url = "https://api6.ipify.org/";
    // The largest backup file written or read (tests make it small).
    std::size_t backup_max_bytes = kBackupMaxBytes;
};

}  // namespace kavrel::core
