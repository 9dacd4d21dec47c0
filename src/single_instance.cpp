#include "single_instance.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "kavrel/desktop_proxy/bus_wait.hpp"
#include "kavrel/desktop_proxy/variant_ptr.hpp"

namespace kavrel::shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using desktop_proxy::VariantPtr;

// A running kavrel answers from its main loop at once; one that has not answered in this is stuck or gone.
constexpr auto kAnswerWait = 2000ms;
// An ending kavrel gives its name back once its connection has ended and the proxy setting is back; one
// that has not by then, or still answers nothing, is taken over.
constexpr auto kEndWait = 3000ms;

// kavrel's log (standard error). {}: the holder's unique name, why this start waits.
constexpr std::string_view kWaitingLine =
    "kavrel trước ({}) vẫn giữ tên trên session bus và {}: chờ nó kết thúc, tối đa {} ms\n";
constexpr std::string_view kNoAnswer = "không trả lời";
constexpr std::string_view kEnding = "đang kết thúc";
// {}: how long this start waited.
constexpr std::string_view kReleasedLine = "kavrel trước đã trả tên sau {} ms\n";
constexpr std::string_view kAnsweredLine = "kavrel đang chạy đã trả lời sau {} ms\n";
constexpr std::string_view kReplacingLine = "kavrel trước vẫn giữ tên sau {} ms: kavrel này thay nó\n";

VariantPtr call(GDBusConnection* bus, const char* to, const char* path, const char* interface,
                const char* method, GVariant* args, const char* reply, Clock::time_point deadline,
                GError** error = nullptr) {
    return VariantPtr(g_dbus_connection_call_sync(bus, to, path, interface, method, args,
                                                  G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  desktop_proxy::bus_call_timeout(deadline), nullptr, error));
}

// The unique name that holds the name now, empty when nobody does; none when the bus did not say in time.
std::optional<std::string> owner_of(GDBusConnection* bus, const std::string& name,
                                    Clock::time_point deadline) {
    GError* error = nullptr;
    auto owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)", deadline, &error);
    if (!owner) {
        const bool nobody = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_error_free(error);
        return nobody ? std::optional<std::string>("") : std::nullopt;
    }
    const gchar* unique = nullptr;
    g_variant_get(owner.get(), "(&s)", &unique);
    return std::string(unique);
}

// Where GApplication exports an application's actions: its id as a path.
std::string object_path(std::string_view app_id) {
    std::string path = "/" + std::string(app_id);
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return path;
}

enum class Holder { Running, Ending, Silent };

Holder ask_holder(GDBusConnection* bus, const std::string& owner, std::string_view app_id,
                  Clock::time_point deadline) {
    auto actions = call(bus, owner.c_str(), object_path(app_id).c_str(), "org.gtk.Actions", "DescribeAll",
                        nullptr, "(a{s(bgav)})", deadline);
    if (!actions) return Holder::Silent;
    VariantPtr all(g_variant_get_child_value(actions.get(), 0));
    VariantPtr ending(g_variant_lookup_value(all.get(), std::string(kEndingAction).c_str(), nullptr));
    if (!ending) return Holder::Running;
    VariantPtr state(g_variant_get_child_value(ending.get(), 2));
    if (g_variant_n_children(state.get()) == 0) return Holder::Running;
    VariantPtr boxed(g_variant_get_child_value(state.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    const bool yes =
        g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    return yes ? Holder::Ending : Holder::Running;
}

StartAs settle_on(GDBusConnection* bus, std::string_view app_id) {
    const std::string name(app_id);
    auto owner = owner_of(bus, name, Clock::now() + kAnswerWait);
    // A bus that does not say leaves it to GtkApplication.
    if (!owner || owner->empty()) return StartAs::Primary;
    const auto holder = ask_holder(bus, *owner, app_id, Clock::now() + kAnswerWait);
    if (holder == Holder::Running) return StartAs::Second;
    const auto start = Clock::now();
    std::fputs(fmt::format(kWaitingLine, *owner, holder == Holder::Ending ? kEnding : kNoAnswer,
                           std::chrono::milliseconds(kEndWait).count())
                   .c_str(),
               stderr);
    const auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    const auto end = start + kEndWait;
    while (Clock::now() < end) {
        // A bus that does not say now is asked again.
        auto now_held = owner_of(bus, name, end);
        if (now_held && now_held->empty()) {
            std::fputs(fmt::format(kReleasedLine, waited()).c_str(), stderr);
            return StartAs::Primary;
        }
        // Another start came up meanwhile, or the holder answers after all: that one comes to the front.
        if (now_held && (*now_held != *owner || ask_holder(bus, *owner, app_id, end) == Holder::Running)) {
            std::fputs(fmt::format(kAnsweredLine, waited()).c_str(), stderr);
            return StartAs::Second;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::fputs(fmt::format(kReplacingLine, waited()).c_str(), stderr);
    return StartAs::Replacing;
}

}  // namespace

StartAs settle_instance(std::string_view app_id) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus GtkApplication finds no other instance either.
    if (bus == nullptr) return StartAs::Primary;
    const auto as = settle_on(bus, app_id);
    g_object_unref(bus);
    return as;
}

}  // namespace kavrel::shell
