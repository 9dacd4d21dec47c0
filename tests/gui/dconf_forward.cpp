// A second session's way to the first session's dconf-service: owns dconf's name on the second session bus
// and hands every call to the first bus's dconf-service, its replies back, and the service's change signals
// across. So two sessions with a bus each write one user database through one dconf-service, as one user's
// sessions do; two services over one file would each keep their own copy of it in memory. argv:
// ADDRESS_OF_THE_SERVICE'S_BUS ADDRESS_OF_THE_OTHER_BUS. Prints "ready" once the name is owned.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kName = "ca.desrt.dconf";

struct Buses {
    GDBusConnection* service;
    GDBusConnection* other;
};

GDBusConnection* connect(const char* address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "dconf_forward: %s\n", error->message);
        g_error_free(error);
    }
    return bus;
}

struct Call {
    Buses* buses;
    GDBusMessage* message;
};

void replied(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    GDBusMessage* reply =
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    GDBusMessage* answer = nullptr;
    if (reply != nullptr) {
        answer = g_dbus_message_copy(reply, nullptr);
        g_dbus_message_set_reply_serial(answer, g_dbus_message_get_serial(call->message));
        g_dbus_message_set_destination(answer, g_dbus_message_get_sender(call->message));
        g_dbus_message_set_sender(answer, nullptr);
        g_object_unref(reply);
    } else {
        answer = g_dbus_message_new_method_error_literal(call->message, "org.freedesktop.DBus.Error.Failed",
                                                         error->message);
        g_error_free(error);
    }
    g_dbus_connection_send_message(call->buses->other, answer, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(answer);
    g_object_unref(call->message);
    delete call;
}

// On the main loop: the call handed to the service, its answer sent back once it comes.
gboolean forward(gpointer data) {
    auto* call = static_cast<Call*>(data);
    GDBusMessage* out = g_dbus_message_copy(call->message, nullptr);
    g_dbus_message_set_destination(out, kName);
    g_dbus_message_set_sender(out, nullptr);
    if ((g_dbus_message_get_flags(call->message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0) {
        g_dbus_connection_send_message(call->buses->service, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                       nullptr);
        g_object_unref(call->message);
        delete call;
    } else {
        g_dbus_connection_send_message_with_reply(call->buses->service, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                                  -1, nullptr, nullptr, replied, call);
    }
    g_object_unref(out);
    return G_SOURCE_REMOVE;
}

// In GDBus's own thread: the calls to dconf taken out of the other bus's stream for the main loop.
GDBusMessage* incoming(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    const char* interface = g_dbus_message_get_interface(message);
    if (interface == nullptr || !g_str_has_prefix(interface, "ca.desrt.dconf")) return message;
    g_main_context_invoke(nullptr, forward, new Call{static_cast<Buses*>(data), message});
    return nullptr;
}

void signalled(GDBusConnection*, const char*, const char* path, const char* interface, const char* member,
               GVariant* parameters, gpointer data) {
    auto* buses = static_cast<Buses*>(data);
    if (!g_str_has_prefix(interface, "ca.desrt.dconf")) return;
    g_dbus_connection_emit_signal(buses->other, nullptr, path, interface, member, parameters, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dconf_forward SERVICE_BUS OTHER_BUS\n");
        return 2;
    }
    Buses buses{connect(argv[1]), connect(argv[2])};
    if (buses.service == nullptr || buses.other == nullptr) return 1;
    // By interface: a sender given by its well-known name is not matched by every GLib.
    g_dbus_connection_signal_subscribe(buses.service, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, signalled, &buses, nullptr);
    // The service started on its bus now, so that its signals have a sender to follow from the first write.
    GError* error = nullptr;
    GVariant* started = g_dbus_connection_call_sync(buses.service, "org.freedesktop.DBus",
                                                    "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                    "StartServiceByName", g_variant_new("(su)", kName, 0u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (started == nullptr) {
        std::fprintf(stderr, "dconf_forward: %s\n", error->message);
        return 1;
    }
    g_variant_unref(started);
    g_dbus_connection_add_filter(buses.other, incoming, &buses, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        buses.other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (owned == nullptr) {
        std::fprintf(stderr, "dconf_forward: %s\n", error->message);
        return 1;
    }
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    if (reply != 1) {
        std::fprintf(stderr, "dconf_forward: the name is taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
}
