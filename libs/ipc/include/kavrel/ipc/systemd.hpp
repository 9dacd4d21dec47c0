#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What systemd knows of a service unit, over its D-Bus API.
namespace kavrel::ipc {

inline constexpr std::string_view kServiceUnit = "kavrel-service.service";

struct UnitState {
    bool installed = false;  // the unit exists (its load state is not "not-found")
    bool running = false;    // its active state is "active"
    std::uint32_t main_pid = 0;
    bool operator==(const UnitState&) const = default;
};

// True when the machine was booted with systemd as its service manager.
bool systemd_booted();

// The unit's state, or nothing when systemd cannot be asked.
std::optional<UnitState> query_unit(std::string_view unit);

// The main process of a service unit; 0 when it has none or systemd cannot say.
std::uint32_t unit_main_pid(std::string_view unit);

}  // namespace kavrel::ipc
