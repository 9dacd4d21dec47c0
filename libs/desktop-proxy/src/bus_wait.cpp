#include "kavrel/desktop_proxy/bus_wait.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavrel/desktop_proxy/variant_ptr.hpp"
#include "kavrel/platform/read_file.hpp"

namespace kavrel::desktop_proxy {

namespace {

// Whether the process is gone or on its way out (a zombie, or PF_EXITING in its flags: set before the
// kernel closes its descriptors, so before anyone sees them closed).
bool process_ended(guint32 pid) {
    auto stat = platform::read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return stat.error() == ENOENT || stat.error() == ESRCH;
    auto close = stat->rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat->substr(close + 1));
    char state = 0;
    long long skip = 0;
    unsigned long flags = 0;
    fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
    constexpr unsigned long kExiting = 0x4;
    return state == 'Z' || state == 'X' || (fields && (flags & kExiting) != 0);
}

bool passed(BusDeadline deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// The bus's own answer, or none once the deadline has come. args is consumed either way.
VariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply,
                    BusDeadline deadline) {
    if (passed(deadline)) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    return VariantPtr(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, bus_call_timeout(deadline), nullptr, nullptr));
}

// The unique names on the bus whose processes have ended, as far as the deadline lets them be asked.
std::vector<std::string> ended_connections(GDBusConnection* bus, BusDeadline deadline) {
    std::vector<std::string> ended;
    auto names = call_bus(bus, "ListNames", nullptr, "(as)", deadline);
    if (!names) return ended;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name) && !passed(deadline)) {
        if (name[0] != ':') continue;
        auto pid = call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", deadline);
        guint32 number = 0;
        if (pid) g_variant_get(pid.get(), "(u)", &number);
        if (number != 0 && process_ended(number)) ended.emplace_back(name);
    }
    g_variant_iter_free(iter);
    return ended;
}

}  // namespace

int bus_call_timeout(BusDeadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, G_MAXINT));
}

void await_ended_connections(GDBusConnection* bus, BusDeadline deadline) {
    auto ended = ended_connections(bus, deadline);
    while (!ended.empty() && !passed(deadline)) {
        std::erase_if(ended, [&](const std::string& unique) {
            auto owned = call_bus(bus, "NameHasOwner", g_variant_new("(s)", unique.c_str()), "(b)", deadline);
            gboolean has = FALSE;
            if (owned) g_variant_get(owned.get(), "(b)", &has);
            return !has;
        });
        if (!ended.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace kavrel::desktop_proxy
