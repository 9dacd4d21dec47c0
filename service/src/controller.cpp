#include "controller.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "kavrel/redact/redact.hpp"

namespace kavrel::service {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kQueueRoom = 32;
constexpr auto kCrashWindow = 60s;
constexpr std::size_t kCrashLimit = 6;
constexpr std::chrono::seconds kRestartDelays[] = {1s, 2s, 5s, 10s, 10s};
constexpr std::size_t kTailLines = 5;
constexpr int kExtraPortDraws = 5;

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

struct RequestMsg {
    ipc::Request request;
    std::promise<ipc::Response> reply;
};
struct ShutdownMsg {
    std::promise<void> done;
};
using Msg = std::variant<RequestMsg, ShutdownMsg>;

}  // namespace

std::string_view dns_url(ipc::DnsChoice choice) {
    switch (choice) {
        case ipc::DnsChoice::Google:
            return "https://8.8.8.8/dns-query";
        case ipc::DnsChoice::Quad9:
            return "https://9.9.9.9/dns-query";
        case ipc::DnsChoice::Cloudflare:
            break;
    }
    return "https://1.1.1.1/dns-query";
}

// The actor's bounded queue and the one place it sleeps: messages, child exits and clock moves all wake it.
class Mailbox {
  public:
    std::mutex mutex;
    std::condition_variable actor_cv;
    std::condition_variable room_cv;
    std::deque<Msg> queue;
    bool closed = false;
    bool senders_gone = false;

    bool push(Msg msg) {
        std::unique_lock lock(mutex);
        room_cv.wait(lock, [&] { return closed || queue.size() < kQueueRoom; });
        if (closed) return false;
        queue.push_back(std::move(msg));
        actor_cv.notify_all();
        return true;
    }

    void wake() {
        std::lock_guard lock(mutex);
        actor_cv.notify_all();
    }

    // Drops what is still queued; its senders learn that the actor has ended.
    void close() {
        std::deque<Msg> dropped;
        {
            std::lock_guard lock(mutex);
            closed = true;
            dropped.swap(queue);
            room_cv.notify_all();
        }
    }

    void release_senders() {
        std::lock_guard lock(mutex);
        senders_gone = true;
        actor_cv.notify_all();
    }
};

struct Controller::Sender {
    std::shared_ptr<Mailbox> mailbox;
    ~Sender() { mailbox->release_senders(); }
};

Controller::Controller(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}

namespace {

struct Session {
    std::unique_ptr<SingBoxProcess> process;
    std::vector<std::string> secrets;
    std::deque<Clock::time_point> crash_times;
    std::optional<Clock::time_point> restart_at;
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

class Actor {
  public:
    Actor(std::unique_ptr<Backend> backend, ConfigBuilder build, std::shared_ptr<Clock> clock,
          std::shared_ptr<Mailbox> mailbox)
        : backend_(std::move(backend)),
          build_(std::move(build)),
          clock_(std::move(clock)),
          mailbox_(std::move(mailbox)) {
        clock_->on_change([weak = std::weak_ptr<Mailbox>(mailbox_)] {
            if (auto m = weak.lock()) m->wake();
        });
    }

    void run() {
        for (;;) {
            auto event = next_event();
            if (auto* exited = std::get_if<Exited>(&event)) {
                on_exit(exited->status);
            } else if (std::holds_alternative<RestartDue>(event)) {
                restart();
            } else {
                auto& message = std::get<Message>(event);
                if (!message.msg) break;
                if (auto* request = std::get_if<RequestMsg>(&*message.msg)) {
                    request->reply.set_value(handle_guarded(request->request));
                    continue;
                }
                stop();
                mailbox_->close();
                std::get<ShutdownMsg>(*message.msg).done.set_value();
                return;
            }
        }
        stop();
        mailbox_->close();
    }

  private:
    // Biased: a child's end first, then a due restart, then the queue.
    ActorEvent next_event() {
        std::unique_lock lock(mailbox_->mutex);
        for (;;) {
            if (session_ && session_->process)
                if (auto status = session_->process->try_wait()) return Exited{*status};
            if (session_ && session_->restart_at && clock_->now() >= *session_->restart_at)
                return RestartDue{};
            if (!mailbox_->queue.empty()) {
                Msg msg = std::move(mailbox_->queue.front());
                mailbox_->queue.pop_front();
                mailbox_->room_cv.notify_one();
                return Message{std::move(msg)};
            }
            if (mailbox_->senders_gone) return Message{};
            if (session_ && session_->restart_at && clock_->real_time())
                mailbox_->actor_cv.wait_until(lock, *session_->restart_at);
            else
                mailbox_->actor_cv.wait(lock);
        }
    }

    // A programming fault inside one request must not take the whole service down.
    ipc::Response handle_guarded(const ipc::Request& request) {
        try {
            return handle(request);
        } catch (const std::exception&) {
            return error(std::string(kInternalError));
        }
    }

    ipc::Response handle(const ipc::Request& request) {
        return std::visit(
            [&](const auto& r) -> ipc::Response {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, ipc::request::Hello>) {
                    if (r.version == ipc::kProtocolVersion)
                        return ipc::response::Hello{ipc::kProtocolVersion};
                    return error(
                        fmt::format(fmt::runtime(kVersionMismatch), r.version, ipc::kProtocolVersion));
                } else if constexpr (std::is_same_v<T, ipc::request::Start>) {
                    return start(r.proxy, r.options);
                } else if constexpr (std::is_same_v<T, ipc::request::Stop>) {
                    stop();
                    return status();
                } else if constexpr (std::is_same_v<T, ipc::request::Status>) {
                    return status();
                } else {
                    return error(std::string(kBadCommand));
                }
            },
            request);
    }

    ipc::ServiceStatus status() const {
        auto s = status_;
        s.kill_switch_active = kill_switch_on_;
        return s;
    }

    void watch(SingBoxProcess& process) {
        process.on_exit([weak = std::weak_ptr<Mailbox>(mailbox_)] {
            if (auto m = weak.lock()) m->wake();
        });
    }

    ipc::Response start(const model::Proxy& proxy, const ipc::TunOptions& options) {
        auto secrets = redact::secrets(proxy);
        auto masked = [&](const std::string& text) { return error(redact::redact(text, secrets)); };

        auto routing = options.routing.normalize();
        if (!routing) return error(fmt::format(fmt::runtime(kBadRouting), model::to_text(routing.error())));
        auto mixed = backend_->free_port();
        if (!mixed) return masked(mixed.error());
        auto clash = backend_->free_port();
        for (int i = 0; clash && *clash == *mixed && i < kExtraPortDraws; ++i) clash = backend_->free_port();
        if (!clash) return masked(clash.error());
        auto secret = backend_->random_secret();

        EngineOptions engine;
        engine.dns_remote = std::string(dns_url(options.dns));
        engine.routing = std::move(*routing);
        engine.clash_api_port = *clash;
        engine.clash_api_secret = secret;
        engine.mixed_port = *mixed;
        engine.allow_ipv6 = options.ipv6 == ipc::Ipv6Choice::Allow;
        engine.bypass_lan = options.bypass_lan;
        auto document = build_(proxy, engine);
        if (!document) return masked(fmt::format(fmt::runtime(kBadProxy), document.error()));
        if (auto w = backend_->write_config(*document); !w) {
            restore_config();
            return masked(w.error());
        }
        if (auto c = backend_->check(); !c) {
            restore_config();
            return masked(c.error());
        }

        // Committed: the previous session gives way.
        if (session_) {
            if (session_->process) session_->process->stop();
            session_.reset();
        }
        status_ = ipc::ServiceStatus{ipc::RunState::Starting,
                                     proxy.name,
                                     std::nullopt,
                                     ipc::ClashApiInfo{*clash, secret},
                                     false,
                                     0,
                                     std::nullopt};
        session_ = Session{nullptr, std::move(secrets), {}, std::nullopt, std::move(*document)};

        if (options.kill_switch) {
            if (auto k = backend_->firewall_enable(options.bypass_lan); !k)
                return error(fail(fmt::format(fmt::runtime(kKillSwitchFailed), k.error())));
            kill_switch_on_ = true;
        } else if (kill_switch_on_) {
            backend_->firewall_disable();
            kill_switch_on_ = false;
        }
        auto process = backend_->spawn();
        if (!process) return error(fail(process.error()));
        if (kill_switch_on_) {
            if (auto t = backend_->firewall_allow_tun(); !t) {
                (*process)->stop();
                process->reset();
                return error(fail(fmt::format(fmt::runtime(kTunFailed), t.error())));
            }
        }
        watch(**process);
        session_->process = std::move(*process);
        status_.state = ipc::RunState::Running;
        status_.since = backend_->now_unix();
        return status();
    }

    // After a failed write or check: the file again matches what runs.
    void restore_config() {
        if (!session_ || (!session_->process && !session_->restart_at)) {
            backend_->remove_config();
            return;
        }
        if (!backend_->write_config(session_->document)) backend_->remove_config();
    }

    std::string fail(std::string message) {
        if (session_) {
            if (session_->process) {
                session_->process->stop();
                session_->process.reset();
            }
            session_->restart_at.reset();
            message = redact::redact(message, session_->secrets);
        }
        backend_->remove_config();
        status_.state = ipc::RunState::Failed;
        status_.clash_api.reset();
        status_.last_error = message;
        return message;
    }

    void stop() {
        if (session_) {
            if (session_->process) session_->process->stop();
            session_.reset();
        }
        if (kill_switch_on_) {
            backend_->firewall_disable();
            kill_switch_on_ = false;
        }
        backend_->remove_config();
        status_ = ipc::ServiceStatus{};
    }

    void on_exit(const ExitStatus& exit) {
        if (!session_) return;
        std::string tail;
        if (session_->process) {
            tail = session_->process->tail(kTailLines);
            session_->process.reset();
        }
        auto code = exit.code ? std::to_string(*exit.code) : std::string(kUnknownCode);
        auto reason = fmt::format(fmt::runtime(kCrashReason), code);
        if (!tail.empty()) reason += ": " + tail;
        crashed(reason);
    }

    void crashed(const std::string& reason) {
        if (!session_) return;
        auto now = clock_->now();
        auto& times = session_->crash_times;
        times.push_back(now);
        while (now - times.front() > kCrashWindow) times.pop_front();
        auto n = times.size();
        if (n >= kCrashLimit) {
            fail(fmt::format(fmt::runtime(kCrashLimitReached), n, kCrashWindow.count(), reason));
            return;
        }
        session_->restart_at = now + kRestartDelays[std::min<std::size_t>(n - 1, 4)];
        status_.state = ipc::RunState::Restarting;
        status_.last_error = redact::redact(reason, session_->secrets);
    }

    void restart() {
        if (!session_) return;
        session_->restart_at.reset();
        if (auto w = backend_->write_config(session_->document); !w) return crashed(w.error());
        auto process = backend_->spawn();
        if (!process) return crashed(process.error());
        if (kill_switch_on_) {
            if (auto t = backend_->firewall_allow_tun(); !t) {
                (*process)->stop();
                return crashed(fmt::format(fmt::runtime(kTunFailed), t.error()));
            }
        }
        watch(**process);
        session_->process = std::move(*process);
        status_.state = ipc::RunState::Running;
        ++status_.restarts;
    }

    std::unique_ptr<Backend> backend_;
    ConfigBuilder build_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Mailbox> mailbox_;
    ipc::ServiceStatus status_;
    std::optional<Session> session_;
    bool kill_switch_on_ = false;
};

}  // namespace

std::pair<Controller, std::thread> Controller::start(std::unique_ptr<Backend> backend, ConfigBuilder build,
                                                     std::shared_ptr<Clock> clock) {
    auto mailbox = std::make_shared<Mailbox>();
    auto actor = std::make_unique<Actor>(std::move(backend), std::move(build), std::move(clock), mailbox);
    std::thread thread([actor = std::move(actor)] { actor->run(); });
    return {Controller(std::make_shared<Sender>(std::move(mailbox))), std::move(thread)};
}

ipc::Response Controller::handle(ipc::Request request) const {
    std::promise<ipc::Response> reply;
    auto answer = reply.get_future();
    if (!sender_->mailbox->push(RequestMsg{std::move(request), std::move(reply)}))
        return error(std::string(kShuttingDown));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return error(std::string(kShuttingDown));
    }
}

void Controller::shutdown() const {
    std::promise<void> done;
    auto finished = done.get_future();
    if (!sender_->mailbox->push(ShutdownMsg{std::move(done)})) return;
    try {
        finished.get();
    } catch (const std::future_error&) {
    }
}

}  // namespace kavrel::service
