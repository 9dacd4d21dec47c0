/*
 * Runs one sing-box session as an actor: a single coroutine takes child exits, due restarts and
 * queued requests in turn. Controller only puts messages in a bounded queue and waits on a
 * one-shot reply. A Start picks ports, then builds, writes and checks the config while the old
 * session still runs, and only then replaces it. An unexpected child end goes through on_exit()
 * and crashed(), which schedules restart() after a growing delay or gives up in fail(). The
 * session, the status and the kill switch flag belong to the actor alone and so need no lock, but
 * they can change across any co_await that runs one of its steps.
 */
#include "controller.hpp"

#include <algorithm>
#include <deque>
#include <variant>

#include <fmt/format.h>

#include "kavrel/redact/redact.hpp"
#include "kavrel/rt/select.hpp"
#include "kavrel/rt/timeout.hpp"

namespace kavrel::service {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kQueueRoom = 32;
constexpr auto kCrashWindow = 60s;
// The sixth crash inside the window gives up. The delays before it add up to 1+2+5+10+10 = 28 s,
// so an engine that dies at once on every start reaches the limit well within 60 s.
constexpr std::size_t kCrashLimit = 6;
// Indexed by the number of crashes in the window less one, so it needs an entry for each count
// below kCrashLimit.
constexpr std::chrono::seconds kRestartDelays[] = {1s, 2s, 5s, 10s, 10s};
constexpr std::size_t kTailLines = 5;
constexpr int kExtraPortDraws = 5;

// The texts with {} are formatted through fmt::runtime, so their placeholders are not checked when
// compiling: a count that does not fit the arguments throws fmt::format_error only when the text
// is needed.
constexpr std::string_view kVersionMismatch =
    "Phiên bản giao thức không khớp (app {}, dịch vụ {}). Hãy cài lại app để app và dịch vụ cùng một bản.";
constexpr std::string_view kBadCommand = "Lệnh không hợp lệ.";
constexpr std::string_view kInternalError = "Lỗi nội bộ của app";
constexpr std::string_view kBadRouting = "Quy tắc chia luồng không hợp lệ: {}.";
constexpr std::string_view kBadProxy = "Proxy không dùng được: {}.";
constexpr std::string_view kKillSwitchFailed = "Không bật được kill switch: {}";
constexpr std::string_view kTunFailed = "Không mở được tường lửa cho card mạng ảo: {}";
constexpr std::string_view kCrashReason = "sing-box dừng bất thường (mã {})";
constexpr std::string_view kUnknownCode = "không rõ";
constexpr std::string_view kCrashLimitReached =
    "sing-box dừng bất thường {} lần trong {} giây, đã thôi chạy lại. Lần cuối: {}";

ipc::Response error(std::string message) {
    return ipc::response::Error{std::move(message)};
}

using controller::Msg;
using controller::RequestMsg;
using controller::ShutdownMsg;

}  // namespace

namespace {

// What one Start leaves behind for later steps. The process is null while starting, between a
// crash and its restart, and after fail(); it and restart_at are not set together. A failed
// session stays here, without either, until the next Start or Stop.
struct Session {
    std::unique_ptr<SingBoxProcess> process;
    // Handed to the backend again at each spawn, so it must live as long as the session.
    std::vector<std::string> secrets;
    // Prepared once for the session: every status and crash text is masked with it.
    std::shared_ptr<const redact::SecretMatcher> matcher;
    // Oldest first; crashed() drops from the front what has left the window.
    std::deque<Clock::time_point> crash_times;
    std::optional<Clock::time_point> restart_at;
    // Kept so that restart() and restore_config() can write the same config again, with the same
    // ports and secret, without building it anew.
    json::Doc document;
};

struct Exited {
    ExitStatus status;
};
struct RestartDue {};
struct Message {
    std::optional<Msg> msg;  // nothing: every Controller is gone
};
using ActorEvent = std::variant<Exited, RestartDue, Message>;

// A wake-up with room for one: child exits and clock moves only need to make the actor look again.
using Nudge = rt::Sender<std::monostate>;

// The one task that owns the session. Backend calls block, so each runs on the runtime's blocking pool while
// the actor waits; the actor still does one thing after another.
class Actor {
  public:
    // The runtime is held by reference and must outlive the actor.
    Actor(rt::Runtime& rt, std::unique_ptr<Backend> backend, ConfigBuilder build,
          std::shared_ptr<Clock> clock, rt::Receiver<Msg> rx)
        : rt_(rt),
          backend_(std::move(backend)),
          build_(std::move(build)),
          clock_(std::move(clock)),
          rx_(std::move(rx)) {
        auto [nudge, nudged] = rt::make_queue<std::monostate>(1);
        nudge_.emplace(std::move(nudge));
        nudged_.emplace(std::move(nudged));
        // The callback holds its own copy of the sender rather than the actor, so a clock that
        // moves after the actor has ended touches no dead member. The queue must exist before this
        // registration.
        clock_->on_change([nudge = *nudge_] { nudge_actor(nudge); });
    }

    // Handles one event to its end before looking for the next, which is why the steps below may
    // keep references into the event across their waits. A request is answered and the loop goes
    // on; a shutdown message, or the loss of every sender, stops the session and leaves.
    rt::Task<void> run() {
        for (;;) {
            auto event = co_await next_event();
            if (auto* exited = std::get_if<Exited>(&event)) {
                co_await on_exit(exited->status);
            } else if (std::holds_alternative<RestartDue>(event)) {
                co_await restart();
            } else {
                auto& message = std::get<Message>(event);
                if (!message.msg) break;
                if (auto* request = std::get_if<RequestMsg>(&*message.msg)) {
                    auto response = co_await handle_guarded(request->request);
                    request->reply.send(std::move(response));
                    continue;
                }
                // The order matters to whoever waits in shutdown(): the session is down and the
                // queue closed before done is sent, so a later request is refused rather than
                // queued with nobody to read it.
                co_await stop();
                close();
                std::get<ShutdownMsg>(*message.msg).done.send(std::monostate{});
                co_return;
            }
        }
        co_await stop();
        close();
    }

  private:
    // A full queue makes try_send fail, and that is fine: a wake-up is already waiting, and one
    // look covers both.
    static void nudge_actor(Nudge nudge) { nudge.try_send(std::monostate{}); }

    // Drops what is still queued; its senders learn that the actor has ended.
    void close() {
        // Closed before draining, so that nothing slips in behind the loop. Dropping a message
        // drops its one-shot sender, which ends the wait in Controller::handle() or shutdown().
        rx_.close();
        while (rx_.try_receive()) {
        }
    }

    // Biased: a child's end first, then a due restart, then the queue.
    rt::Task<ActorEvent> next_event() {
        rt::Source<ActorEvent> exited{[this]() -> std::optional<ActorEvent> {
                                          // Taken before looking, so a wake-up after the look is not lost.
                                          while (nudged_->try_receive()) {
                                          }
                                          // EngineProcess::try_wait() gives the same end at every
                                          // look, so on_exit() has to drop the process; otherwise
                                          // this first source would win each time and starve the
                                          // queue.
                                          if (session_ && session_->process)
                                              if (auto status = session_->process->try_wait())
                                                  return Exited{*status};
                                          return std::nullopt;
                                      },
                                      [this] { return nudged_->readable(); }};
        rt::Source<ActorEvent> restart_due{
            [this]() -> std::optional<ActorEvent> {
                // The clock decides whether a restart is due; the timer in restart_time() only
                // prompts another look.
                if (session_ && session_->restart_at && clock_->now() >= *session_->restart_at)
                    return RestartDue{};
                return std::nullopt;
            },
            [this] { return restart_time(); }};
        rt::Source<ActorEvent> queued{[this]() -> std::optional<ActorEvent> {
                                          // Messages still queued are served before the loss of
                                          // the senders is reported as an empty Message.
                                          if (auto msg = rx_.try_receive()) return Message{std::move(*msg)};
                                          if (rx_.finished()) return Message{};
                                          return std::nullopt;
                                      },
                                      [this] { return rx_.readable(); }};
        auto event = co_await rt::biased_select(exited, restart_due, queued);
        co_return event;
    }

    // Completes when the pending restart may be due. A test clock wakes the actor itself when it moves.
    rt::Task<void> restart_time() {
        // With nothing to wait for, this must not complete: a return would wake the select over
        // and over with no restart due.
        if (!session_ || !session_->restart_at || !clock_->real_time()) {
            co_await rt::never();
            co_return;
        }
        // The deadline is a fixed point in time, so requests handled meanwhile do not push the
        // restart back when the wait begins again.
        asio::steady_timer timer(co_await asio::this_coro::executor, *session_->restart_at);
        co_await timer.async_wait(asio::use_awaitable);
    }

    // A programming fault inside one request must not take the whole service down, nor leave a start half
    // done: it ends like any failed step of the start.
    rt::Task<ipc::Response> handle_guarded(const ipc::Request& request) {
        // A co_await is not allowed inside a catch handler, so the handler stays empty and the
        // clean-up follows it. The exception's own text is dropped, as nothing has masked secrets
        // in it.
        try {
            auto response = co_await handle(request);
            co_return response;
        } catch (const std::exception&) {
        }
        std::string message(kInternalError);
        if (std::holds_alternative<ipc::request::Start>(request)) {
            try {
                // Starting is set at the commit point of start(). A fault in that state has a
                // half-made session to tear down; otherwise only the config file may need putting
                // back.
                if (status_.state == ipc::RunState::Starting) {
                    message = co_await fail(std::move(message));
                } else {
                    co_await restore_config();
                }
            } catch (const std::exception&) {
                // The text was moved into fail() and may be empty by now, so it is set again.
                message = kInternalError;
            }
        }
        co_return error(std::move(message));
    }

    // Hello and Status leave the session as it is. A Hello succeeds only on an exactly equal
    // protocol version; a request of none of the four kinds gets kBadCommand.
    rt::Task<ipc::Response> handle(const ipc::Request& request) {
        if (auto* hello = std::get_if<ipc::request::Hello>(&request)) {
            if (hello->version == ipc::kProtocolVersion)
                co_return ipc::response::Hello{ipc::kProtocolVersion};
            co_return error(
                fmt::format(fmt::runtime(kVersionMismatch), hello->version, ipc::kProtocolVersion));
        }
        if (auto* start_request = std::get_if<ipc::request::Start>(&request)) {
            auto response = co_await start(start_request->proxy, start_request->options);
            co_return response;
        }
        if (std::holds_alternative<ipc::request::Stop>(request)) {
            co_await stop();
            co_return status();
        }
        if (std::holds_alternative<ipc::request::Status>(request)) co_return status();
        co_return error(std::string(kBadCommand));
    }

    // The kill switch flag is kept apart from status_ because it outlives sessions: start()
    // replaces status_ whole while the firewall may still be on from before.
    ipc::ServiceStatus status() const {
        auto s = status_;
        s.kill_switch_active = kill_switch_on_;
        return s;
    }

    // EngineProcess calls the waker at once if the end is already stored, so a child that dies
    // between its spawn and this call is still noticed.
    void watch(SingBoxProcess& process) {
        process.on_exit([nudge = *nudge_] { nudge_actor(nudge); });
    }

    // One call of the backend on the blocking pool: its calls block.
    template <class Method, class... Args>
    auto on_backend(Method method, Args... args) {
        // Arguments are moved into the call, so large ones are passed with std::cref. What such a
        // reference names must stay put until the call has been awaited; locals of the waiting
        // coroutine and members of session_ do.
        return rt_.call(method, backend_.get(), std::move(args)...);
    }

    // Stopping waits for the child's end, so it runs on the blocking pool too.
    static void stop_and_release(std::unique_ptr<SingBoxProcess> process) {
        // Null is accepted, so callers can pass on a session's process without asking whether one
        // is running.
        if (process) process->stop();
    }
    rt::Task<void> stop_process(std::unique_ptr<SingBoxProcess> process) {
        return rt_.call(&stop_and_release, std::move(process));
    }

    // Works in two halves. Up to the commit a failure returns an error and the running session
    // goes on; after it, a failure ends in fail(), since the old session is gone. The proxy and
    // options refer to the request held by run().
    rt::Task<ipc::Response> start(const model::Proxy& proxy, const ipc::TunOptions& options) {
        auto secrets = redact::secrets(proxy);
        auto matcher = std::make_shared<const redact::SecretMatcher>(secrets);
        // The backend's texts are the product's words and a cause: only the cause is masked.
        auto masked = [&](const std::string& text) {
            // For failures before the commit, where the session still holds the secrets of another
            // proxy or does not exist. Later steps use session_cause() instead.
            return error(redact::redact_after(text, kBackendFormats, *matcher));
        };

        auto routing = options.routing.normalize();
        if (!routing)
            co_return error(fmt::format(fmt::runtime(kBadRouting), model::to_text(routing.error())));
        auto mixed = co_await on_backend(&Backend::free_port);
        if (!mixed) co_return masked(mixed.error());
        auto clash = co_await on_backend(&Backend::free_port);
        // Two separate draws may give the same port. With 4000 for mixed and then 4000, 4000,
        // 4001, two extra draws settle on 4001. A draw that fails ends the loop and is reported
        // below.
        for (int i = 0; clash && *clash == *mixed && i < kExtraPortDraws; ++i) {
            auto again = co_await on_backend(&Backend::free_port);
            clash = std::move(again);
        }
        if (!clash) co_return masked(clash.error());
        auto secret = co_await on_backend(&Backend::random_secret);

        // Whole-machine mode: the TUN interface, no system proxy, no fake addresses.
        singbox::RunOptions engine;
        engine.dns_remote = std::string(singbox::dns::url_of(options.dns));
        engine.routing = std::move(*routing);
        engine.clash = singbox::ClashApi{*clash, secret};
        engine.tun_interface = std::string(kTunName);
        engine.mixed_port = *mixed;
        engine.local_mode = false;
        engine.allow_ipv6 = options.ipv6 == ipc::Ipv6Choice::Allow;
        engine.bypass_lan = options.bypass_lan;
        engine.fake_ip = false;
        engine.apply_system_proxy = false;
        auto document = build_(proxy, engine);
        if (!document)
            co_return error(fmt::format(fmt::runtime(kBadProxy), redact::redact(document.error(), *matcher)));
        // The write replaces the file of a session that may still be running, so both this failure
        // and that of the check must go through restore_config() before answering.
        if (auto w = co_await on_backend(&Backend::write_config, std::cref(*document)); !w) {
            co_await restore_config();
            co_return masked(w.error());
        }
        if (auto c = co_await on_backend(&Backend::check, std::cref(secrets)); !c) {
            co_await restore_config();
            co_return masked(c.error());
        }

        // Committed: the previous session gives way.
        if (session_) {
            // The process is taken out first: destroying it with the session would run its stop
            // here, and EngineProcess waits there for its task to end, blocking this thread.
            auto old = std::move(session_->process);
            session_.reset();
            co_await stop_process(std::move(old));
        }
        // The API port and secret given to clients are the ones built into the document. The
        // restart count begins again at zero and the last error is cleared.
        status_ = ipc::ServiceStatus{ipc::RunState::Starting,
                                     proxy.name,
                                     std::nullopt,
                                     ipc::ClashApiInfo{*clash, secret},
                                     false,
                                     0,
                                     std::nullopt};
        // Secrets, matcher and document are moved from here on, so the masked lambda above, which
        // reads the local matcher, must not be called after this point.
        session_ =
            Session{nullptr, std::move(secrets), std::move(matcher), {}, std::nullopt, std::move(*document)};

        // Settled before the spawn, so the new engine does not start ahead of the block it was
        // asked to run under. A switch left on by an earlier session is lifted only now, with the
        // old engine stopped.
        if (options.kill_switch) {
            if (auto k = co_await on_backend(&Backend::firewall_enable, options.bypass_lan); !k) {
                auto text = fmt::format(fmt::runtime(kKillSwitchFailed), session_cause(k.error()));
                auto message = co_await fail(std::move(text));
                co_return error(std::move(message));
            }
            kill_switch_on_ = true;
        } else if (kill_switch_on_) {
            co_await on_backend(&Backend::firewall_disable);
            kill_switch_on_ = false;
        }
        auto process = co_await on_backend(&Backend::spawn, std::cref(session_->secrets));
        if (!process) {
            auto text = session_cause(process.error());
            auto message = co_await fail(std::move(text));
            co_return error(std::move(message));
        }
        if (kill_switch_on_) {
            if (auto t = co_await on_backend(&Backend::firewall_allow_tun); !t) {
                // The process is not yet in the session, so fail() would not find it; it has to be
                // stopped here.
                co_await stop_process(std::move(*process));
                auto text = fmt::format(fmt::runtime(kTunFailed), session_cause(t.error()));
                auto message = co_await fail(std::move(text));
                co_return error(std::move(message));
            }
        }
        watch(**process);
        session_->process = std::move(*process);
        status_.state = ipc::RunState::Running;
        auto since = co_await on_backend(&Backend::now_unix);
        status_.since = since;
        co_return status();
    }

    // After a failed write or check: the file again matches what runs.
    rt::Task<void> restore_config() {
        // A session without a process or a pending restart has failed already and needs no file.
        if (!session_ || (!session_->process && !session_->restart_at)) {
            co_await on_backend(&Backend::remove_config);
            co_return;
        }
        auto rewritten = co_await on_backend(&Backend::write_config, std::cref(session_->document));
        // No file at all is preferred to one that belongs to the refused start.
        if (!rewritten) co_await on_backend(&Backend::remove_config);
    }

    // A text of the backend with its cause masked with the session's secrets (as it is, without a session).
    std::string session_cause(const std::string& text) const {
        return session_ ? redact::redact_after(text, kBackendFormats, *session_->matcher) : text;
    }

    // message: its causes masked already, so that the product's own words around them stay readable.
    rt::Task<std::string> fail(std::string message) {
        // The session object stays, with its matcher, but without a process or a restart nothing
        // runs it again. The kill switch is left as it was: after a failure the firewall stays on
        // until a Stop, or a Start without the option.
        if (session_) {
            co_await stop_process(std::move(session_->process));
            session_->restart_at.reset();
        }
        co_await on_backend(&Backend::remove_config);
        status_.state = ipc::RunState::Failed;
        status_.clash_api.reset();
        status_.last_error = message;
        // Handed back so that a caller can answer with the same text that the status now shows.
        co_return message;
    }

    // Also works without a session, and so clears a Failed state. The engine ends before the
    // firewall is lifted, and the config file goes once nobody runs on it.
    rt::Task<void> stop() {
        if (session_) {
            auto process = std::move(session_->process);
            session_.reset();
            co_await stop_process(std::move(process));
        }
        if (kill_switch_on_) {
            co_await on_backend(&Backend::firewall_disable);
            kill_switch_on_ = false;
        }
        co_await on_backend(&Backend::remove_config);
        status_ = ipc::ServiceStatus{};
    }

    rt::Task<void> on_exit(ExitStatus exit) {
        if (!session_) co_return;
        std::string tail;
        if (session_->process) {
            // Read before the process is dropped, since its last lines go with it. They are the
            // engine's own output, so the whole text is masked, not only a cause.
            tail = session_->process->tail(kTailLines);
            session_->process.reset();
        }
        // A child killed by a signal has no code, and kUnknownCode stands in its place.
        auto code = exit.code ? std::to_string(*exit.code) : std::string(kUnknownCode);
        auto reason = fmt::format(fmt::runtime(kCrashReason), code);
        if (!tail.empty()) reason += ": " + redact::redact(tail, *session_->matcher);
        co_await crashed(std::move(reason));
    }

    // reason: its causes masked already.
    rt::Task<void> crashed(std::string reason) {
        // Counts a failure and decides between another try and giving up. Failed restarts come
        // here too, so an engine that cannot even be spawned runs into the same limit.
        if (!session_) co_return;
        auto now = clock_->now();
        auto& times = session_->crash_times;
        // Pushed before the trimming loop, so the deque is never empty there: the new entry has
        // age zero and stops the loop. An entry exactly 60 s old still counts.
        times.push_back(now);
        while (now - times.front() > kCrashWindow) times.pop_front();
        auto n = times.size();
        if (n >= kCrashLimit) {
            auto text = fmt::format(fmt::runtime(kCrashLimitReached), n, kCrashWindow.count(), reason);
            co_await fail(std::move(text));
            co_return;
        }
        // The first crash in the window waits 1 s, the third 5 s, the fifth 10 s. Crashes that
        // have left the window no longer count, so after a long good run the delay is 1 s again.
        session_->restart_at = now + kRestartDelays[std::min<std::size_t>(n - 1, 4)];
        status_.state = ipc::RunState::Restarting;
        status_.last_error = reason;
    }

    rt::Task<void> restart() {
        if (!session_) co_return;
        // Cleared first, or the restart would still be due at the next look and run again. If this
        // try fails, crashed() sets a new time.
        session_->restart_at.reset();
        if (auto w = co_await on_backend(&Backend::write_config, std::cref(session_->document)); !w) {
            auto text = session_cause(w.error());
            co_await crashed(std::move(text));
            co_return;
        }
        auto process = co_await on_backend(&Backend::spawn, std::cref(session_->secrets));
        if (!process) {
            auto text = session_cause(process.error());
            co_await crashed(std::move(text));
            co_return;
        }
        // Asked for after each spawn, as in start(). On failure the new process is stopped,
        // because the session does not hold it yet.
        if (kill_switch_on_) {
            if (auto t = co_await on_backend(&Backend::firewall_allow_tun); !t) {
                co_await stop_process(std::move(*process));
                auto text = fmt::format(fmt::runtime(kTunFailed), session_cause(t.error()));
                co_await crashed(std::move(text));
                co_return;
            }
        }
        watch(**process);
        session_->process = std::move(*process);
        status_.state = ipc::RunState::Running;
        // Counts only restarts that got the engine running. The start time and the last error stay
        // as they were, so a client can still see why it restarted.
        ++status_.restarts;
    }

    rt::Runtime& rt_;
    std::unique_ptr<Backend> backend_;
    ConfigBuilder build_;
    std::shared_ptr<Clock> clock_;
    rt::Receiver<Msg> rx_;
    std::optional<Nudge> nudge_;
    std::optional<rt::Receiver<std::monostate>> nudged_;
    ipc::ServiceStatus status_;
    std::optional<Session> session_;
    bool kill_switch_on_ = false;
};

// Owns the actor in its coroutine frame, so the object lives exactly as long as run() needs it.
rt::Task<void> run_actor(std::unique_ptr<Actor> actor) {
    co_await actor->run();
}

}  // namespace

std::pair<Controller, std::future<void>> Controller::start(rt::Runtime& rt, std::unique_ptr<Backend> backend,
                                                           ConfigBuilder build,
                                                           std::shared_ptr<Clock> clock) {
    auto [tx, rx] = rt::make_queue<Msg>(kQueueRoom);
    auto actor =
        std::make_unique<Actor>(rt, std::move(backend), std::move(build), std::move(clock), std::move(rx));
    // A strand of its own: the waits of one select run side by side and cancel each other, which is only safe
    // on one thread at a time.
    auto strand = asio::make_strand(rt.executor());
    // The future also carries an exception that escapes run().
    auto done = asio::co_spawn(strand, run_actor(std::move(actor)), asio::use_future);
    return {Controller(std::move(tx), rt.executor()), std::move(done)};
}

rt::Task<ipc::Response> Controller::handle(ipc::Request request) const {
    // The copy counts as a sender, so the actor does not see its queue as abandoned while this
    // request is under way, even if the handle itself goes.
    auto tx = tx_;
    auto [reply, answer] = rt::make_oneshot<ipc::Response>();
    Msg msg{RequestMsg{std::move(request), std::move(reply)}};
    auto sending = tx.send(std::move(msg));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return error(std::string(kShuttingDown));
    auto receiving = answer.receive();
    auto response = co_await std::move(receiving);
    // An empty answer means the request was queued but its reply sender was dropped, as close()
    // does when a shutdown was ahead of it.
    if (!response) co_return error(std::string(kShuttingDown));
    co_return std::move(*response);
}

rt::Task<void> Controller::shutdown() const {
    auto tx = tx_;
    auto [done, stopped] = rt::make_oneshot<std::monostate>();
    Msg msg{ShutdownMsg{std::move(done)}};
    auto sending = tx.send(std::move(msg));
    const bool sent = co_await std::move(sending);
    if (!sent) co_return;
    auto waiting = stopped.receive();
    // The result is not needed: a dropped sender ends the wait as well, which is how a second
    // shutdown queued behind the first returns.
    co_await std::move(waiting);
}

ipc::Response Controller::handle_sync(ipc::Request request) const {
    // Waiting for the result keeps this handle alive for the coroutine, which reads its members.
    // It holds up the calling thread, so on a runtime thread it could block the very work it waits
    // for.
    return asio::co_spawn(ex_, handle(std::move(request)), asio::use_future).get();
}

void Controller::shutdown_sync() const {
    asio::co_spawn(ex_, shutdown(), asio::use_future).get();
}

}  // namespace kavrel::service
