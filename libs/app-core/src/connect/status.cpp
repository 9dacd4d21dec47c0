/*
 * Assembles the status shown to listeners from the service, the connection record and the rotation
 * record, and writes it as JSON. build_status locks the two records one after the other, never
 * together, so callers must hold neither lock when they call it or notify_status.
 */
#include "kavrel/core/connect/status.hpp"

#include <array>
#include <chrono>

#include "kavrel/core/app_core.hpp"

namespace kavrel::core {

namespace {

// Indexed by the numeric value of ConnState, so the order must follow the enum: value 2 gives
// "connected". A sixth state needs a sixth name, as the access is unchecked.
constexpr std::array<std::string_view, 5> kStateNames = {"disconnected", "connecting", "connected",
                                                         "reconnecting", "error"};

}  // namespace

std::string_view to_name(ConnState s) {
    return kStateNames[static_cast<std::size_t>(s)];
}

std::uint64_t now_unix_secs() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives 0; casting -1 would wrap to 18446744073709551615.
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

Status build_status(AppCore& core) {
    // Asked before any lock is taken, since a service query may block.
    ServiceState service = core.platform.service ? core.platform.service->state() : ServiceState{};
    Status s;
    {
        auto c = core.conn.lock();
        static_cast<StatusFields&>(s) = status_fields(*c);
    }
    {
        auto r = core.rotation.lock();
        s.next_rotation_at = r->next_at;
        s.rotation_error = r->error;
        s.rotating = r->rotating;
    }
    s.service_installed = service.installed;
    s.service_running = service.running;
    return s;
}

void notify_status(AppCore& core) {
    if (!core.platform.events) return;
    core.platform.events->status(build_status(core));
}

void mark_rotating(AppCore& core) {
    // The lock lasts for this statement only, which leaves it free for notify_status.
    core.rotation.lock()->rotating = true;
    notify_status(core);
}

// Writes one complete object into the caller's writer, so it can also be nested in a larger
// document.
void build_status_json(json::Writer& w, const Status& s) {
    w.begin_object();
    w.key("state").string(to_name(s.state));
    w.key("mode");
    s.mode ? w.string(to_name(*s.mode)) : w.null();
    w.key("proxyId").integer_or_null(s.proxy_id);
    w.key("proxyName").string_or_null(s.proxy_name);
    w.key("since").uinteger_or_null(s.since);
    w.key("error").string_or_null(s.error);
    w.key("killSwitchActive").boolean(s.kill_switch_active);
    w.key("serviceInstalled").boolean(s.service_installed);
    w.key("serviceRunning").boolean(s.service_running);
    w.key("exitIp").string_or_null(s.exit_ip);
    w.key("nextRotationAt").uinteger_or_null(s.next_rotation_at);
    w.key("rotationError").string_or_null(s.rotation_error);
    w.key("rotating").boolean(s.rotating);
    w.end_object();
}

std::string status_to_json_text(const Status& s) {
    json::Writer w;
    build_status_json(w, s);
    return std::move(w).str();
}

}  // namespace kavrel::core
