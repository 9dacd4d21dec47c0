/*
 * Asks systemd about units through the system bus. Each query opens its own connection, which Bus
 * releases on return, and finds the unit's object path before reading properties from it.
 * query_unit gets that path from a LoadUnit call, while unit_main_pid computes it from the name.
 */
#include "kavrel/ipc/systemd.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <memory>

namespace kavrel::ipc {

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
// A service manager that does not answer within this is treated as unreachable.
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;

struct BusUnref {
    void operator()(sd_bus* b) const { sd_bus_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;

Bus open_bus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    return Bus(bus);
}

std::optional<std::string> string_property(sd_bus* bus, const char* path, const char* iface,
                                           const char* name) {
    char* value = nullptr;
    if (sd_bus_get_property_string(bus, kSystemd, path, iface, name, nullptr, &value) < 0)
        return std::nullopt;
    // sd-bus hands over an allocated string, so it is copied and then freed.
    std::string out(value);
    std::free(value);
    return out;
}

std::uint32_t main_pid(sd_bus* bus, const char* path) {
    std::uint32_t pid = 0;
    if (sd_bus_get_property_trivial(bus, kSystemd, path, "org.freedesktop.systemd1.Service", "MainPID",
                                    nullptr, 'u', &pid) < 0)
        return 0;
    return pid;
}

}  // namespace

bool systemd_booted() {
    // A negative result is an error and counts as not booted with systemd.
    return sd_booted() > 0;
}

std::optional<UnitState> query_unit(std::string_view unit) {
    Bus bus = open_bus();
    if (!bus) return std::nullopt;
    // LoadUnit answers for units that are not loaded yet, and with load state "not-found" for missing ones.
    sd_bus_message* reply = nullptr;
    // A string_view need not end in a NUL, which the C call needs.
    std::string name(unit);
    if (sd_bus_call_method(bus.get(), kSystemd, "/org/freedesktop/systemd1",
                           "org.freedesktop.systemd1.Manager", "LoadUnit", nullptr, &reply, "s",
                           name.c_str()) < 0)
        return std::nullopt;
    const char* object = nullptr;
    std::string path;
    // object points into reply, so the path is copied before the message is released.
    if (sd_bus_message_read(reply, "o", &object) >= 0 && object) path = object;
    sd_bus_message_unref(reply);
    if (path.empty()) return std::nullopt;

    UnitState out;
    auto load = string_property(bus.get(), path.c_str(), "org.freedesktop.systemd1.Unit", "LoadState");
    auto active = string_property(bus.get(), path.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState");
    out.installed = load && *load != "not-found";
    out.running = out.installed && active && *active == "active";
    // Read only for a running unit; otherwise main_pid stays 0.
    if (out.running) out.main_pid = main_pid(bus.get(), path.c_str());
    return out;
}

std::uint32_t unit_main_pid(std::string_view unit) {
    Bus bus = open_bus();
    if (!bus) return 0;
    char* path = nullptr;
    std::string name(unit);
    // Escapes the name for use in a path: "a-b.service" ends as "a_2db_2eservice". The result is
    // allocated and freed below.
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", name.c_str(), &path) < 0) return 0;
    std::uint32_t pid = main_pid(bus.get(), path);
    std::free(path);
    return pid;
}

}  // namespace kavrel::ipc
