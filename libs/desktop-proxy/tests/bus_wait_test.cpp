/*
 * Times await_ended_connections against a bus the test plays itself, so that a call can be left
 * unanswered at a chosen step. Each case of the table gets a fresh GDBusServer on a thread of its
 * own; a client connects to the address it publishes, and the wait runs on the test's thread with
 * a deadline. The state behind the answers stays on the bus's thread, apart from the atomic count
 * of owner questions, which the test reads. A second test checks how a deadline becomes a call's
 * timeout.
 */
#include "kavrel/desktop_proxy/bus_wait.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace kavrel::desktop_proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GDBus refuses methods not declared here, so answer() can take whatever is neither of the first
// two as NameHasOwner. The replies it builds must keep these types: (as), (u) and (b).
constexpr const char* kBusInterface = R"(<node><interface name="org.freedesktop.DBus">
  <method name="ListNames"><arg direction="out" type="as"/></method>
  <method name="GetConnectionUnixProcessID"><arg direction="in" type="s"/><arg direction="out" type="u"/></method>
  <method name="NameHasOwner"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
</interface></node>)";

// How the stand-in bus answers each of the three calls.
enum class Answer { Never, Ended, Alive, Owned, DroppedSoon };

struct Behaviour {
    const char* name;
    Answer list;   // Never, or Ended: a hundred unique names
    Answer pid;    // Never, Ended (a process that is gone) or Alive (this one)
    Answer owner;  // Never, Owned (for ever) or DroppedSoon (dropped after a while)
    bool waits;    // the wait lasts until the deadline
};

// The bus's side of a peer connection, in a thread of its own: it answers as told, and an answer it never
// gives stays unanswered for as long as it runs.
class StandInBus {
  public:
    StandInBus(Behaviour behaviour, guint32 ended_pid) : behaviour_(behaviour), ended_pid_(ended_pid) {
        std::promise<std::string> address;
        auto ready = address.get_future();
        // Started in the body, not in the initialiser list: thread_ is declared before context_
        // and loop_, whose null initialisers would otherwise run after the start and could wipe
        // what run() has stored.
        thread_ = std::thread([this, &address] { run(address); });
        // Blocks until run() has published the address; by then context_ and loop_ are set too, so
        // the destructor may use them.
        address_ = ready.get();
    }
    ~StandInBus() {
        // Queued on the bus's own context, so the quit is handled inside the loop even if it was
        // asked before the loop began to run.
        g_main_context_invoke(
            context_,
            +[](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return gboolean{G_SOURCE_REMOVE};
            },
            loop_);
        thread_.join();
    }
    // The caller owns the result, null on failure. Without the message-bus flag GDBus sends no
    // Hello, a method this bus does not declare.
    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, nullptr);
    }
    int owner_asked() const { return owner_asked_; }

  private:
    void run(std::promise<std::string>& address) {
        context_ = g_main_context_new();
        // GDBus delivers the server's signals and the registered object's calls to the context
        // that is the thread's default at that moment. This keeps serve() and answer() on this
        // thread, so their fields need no lock.
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        gchar* guid = g_dbus_generate_guid();
        GDBusServer* server = g_dbus_server_new_sync("unix:tmpdir=/tmp", G_DBUS_SERVER_FLAGS_NONE, guid,
                                                     nullptr, nullptr, nullptr);
        g_free(guid);
        g_signal_connect(server, "new-connection",
                         G_CALLBACK(+[](GDBusServer*, GDBusConnection* c, gpointer me) {
                             static_cast<StandInBus*>(me)->serve(c);
                             return gboolean{TRUE};
                         }),
                         this);
        // The handler is connected before the start and the address published after it, so a
        // client can neither be missed nor come too early.
        g_dbus_server_start(server);
        address.set_value(g_dbus_server_get_client_address(server));
        g_main_loop_run(loop_);
        g_dbus_server_stop(server);
        g_object_unref(server);
        for (auto* held : unanswered_) g_object_unref(held);
        if (connection_ != nullptr) g_object_unref(connection_);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    void serve(GDBusConnection* connection) {
        // A reference of our own keeps the connection open after the signal; run() drops it once
        // the loop has ended.
        connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kBusInterface, nullptr);
        static const GDBusInterfaceVTable vtable{
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* call,
                gpointer me) { static_cast<StandInBus*>(me)->answer(method, call); },
            nullptr,
            nullptr,
            {}};
        // Must happen within the new-connection handler: GDBus holds back the connection's
        // messages until that returns, so the client's first call already finds the object.
        g_dbus_connection_register_object(connection, "/org/freedesktop/DBus", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }

    void answer(std::string_view method, GDBusMethodInvocation* call) {
        if (method == "ListNames") {
            if (behaviour_.list == Answer::Never) return hold(call);
            GVariantBuilder names;
            g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&names, "s", "org.freedesktop.DBus");
            for (int i = 0; i < 100; ++i)
                g_variant_builder_add(&names, "s", (":1." + std::to_string(i)).c_str());
            return g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &names));
        }
        if (method == "GetConnectionUnixProcessID") {
            if (behaviour_.pid == Answer::Never) return hold(call);
            const guint32 pid = behaviour_.pid == Answer::Ended ? ended_pid_ : static_cast<guint32>(getpid());
            return g_dbus_method_invocation_return_value(call, g_variant_new("(u)", pid));
        }
        ++owner_asked_;
        if (behaviour_.owner == Answer::Never) return hold(call);
        // The 300 ms count from the first owner question, not from the bus's start, so time spent
        // on the earlier calls does not shorten them. A question 299 ms later still hears "owned",
        // one at 300 ms does not.
        if (!started_) started_ = Clock::now();
        const bool owned = behaviour_.owner == Answer::Owned || Clock::now() - *started_ < 300ms;
        g_dbus_method_invocation_return_value(call, g_variant_new("(b)", owned));
    }

    void hold(GDBusMethodInvocation* call) {
        unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(call)));
    }

    Behaviour behaviour_;
    guint32 ended_pid_;
    std::thread thread_;
    std::string address_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::vector<GDBusMethodInvocation*> unanswered_;
    std::optional<Clock::time_point> started_;
    std::atomic<int> owner_asked_{0};
};

// A process that has ended and been waited for: its number is nobody's for a while.
guint32 ended_process() {
    pid_t child = fork();
    // _exit, so that the child runs none of the exit handlers and flushes none of the buffers it
    // copied from the test program.
    if (child == 0) _exit(0);
    // Until it is waited for, an ended child stays a zombie and keeps its process number.
    waitpid(child, nullptr, 0);
    return static_cast<guint32>(child);
}

TEST(BusWait, EndsByTheDeadlineWhateverTheBusDoes) {
    const Behaviour cases[] = {
        {"the list of names never answered", Answer::Never, Answer::Never, Answer::Never, true},
        {"the names listed, then no answer", Answer::Ended, Answer::Never, Answer::Never, true},
        {"ended processes, their connections never asked about", Answer::Ended, Answer::Ended, Answer::Never,
         true},
        {"ended processes whose connections stay", Answer::Ended, Answer::Ended, Answer::Owned, true},
        {"ended processes whose connections go", Answer::Ended, Answer::Ended, Answer::DroppedSoon, false},
        {"only live processes", Answer::Ended, Answer::Alive, Answer::Owned, false},
    };
    // Far below a call's own 25 s, and the 2 s each of a hundred calls took before.
    constexpr auto kBudget = 1500ms;
    const guint32 gone = ended_process();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInBus bus(c, gone);
        GDBusConnection* connection = bus.connect();
        ASSERT_NE(connection, nullptr);
        const auto start = Clock::now();
        // The deadline and the measured time share one start, so took >= kBudget means exactly
        // that the deadline was reached.
        await_ended_connections(connection, start + kBudget);
        const auto took = Clock::now() - start;
        // A little over the deadline at most: a busy machine's scheduling, never another call's time-out.
        EXPECT_LT(took, kBudget + 1s);
        EXPECT_EQ(took >= kBudget, c.waits) << "waits until the deadline only while the bus has not answered";
        if (c.owner == Answer::DroppedSoon) {
            // The bus starts its 300 ms after this clock, so a shorter wait would have ended while
            // the names were still owned.
            EXPECT_GE(took, 300ms) << "waits while the connections stay";
        }
        if (c.pid == Answer::Alive) {
            EXPECT_EQ(bus.owner_asked(), 0) << "a live process's connection is left alone";
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
}

TEST(BusWait, ACallWaitsForTheTimeLeftAtLeastAMillisecond) {
    const auto now = Clock::now();
    // A deadline already past must not give a negative number: GDBus reads -1 as its default
    // timeout, which would far outlast the deadline.
    EXPECT_EQ(bus_call_timeout(now - 5s), 1);
    const int left = bus_call_timeout(now + 2s);
    // The function reads the clock a little later than the test did, so some of the 2000 ms is
    // gone; 100 ms are allowed for that.
    EXPECT_GT(left, 1900);
    EXPECT_LE(left, 2000);
}

}  // namespace
}  // namespace kavrel::desktop_proxy
