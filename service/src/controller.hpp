#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "backend.hpp"
#include "clock.hpp"
#include "kavrel/ipc/protocol.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/model/routing.hpp"
#include "kavrel/rt/oneshot.hpp"
#include "kavrel/rt/queue.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/singbox/config.hpp"

namespace kavrel::service {

inline constexpr std::string_view kShuttingDown = "Dịch vụ đang tắt.";
inline constexpr std::string_view kTunName = "Kavrel";

// Builds the sing-box document from what the controller decided for one engine session; the error is the
// build error's text.
using ConfigBuilder =
    std::function<std::expected<json::Doc, std::string>(const model::Proxy&, const singbox::RunOptions&)>;

namespace controller {

struct RequestMsg {
    ipc::Request request;
    rt::OneshotSender<ipc::Response> reply;
};
struct ShutdownMsg {
    rt::OneshotSender<std::monostate> done;  // released once the actor has stopped
};
using Msg = std::variant<RequestMsg, ShutdownMsg>;

}  // namespace controller

// The copyable handle of the controller's actor; every copy sends to the same actor. When every copy is gone
// the actor stops the session and ends.
class Controller {
  public:
    // Spawns the actor on rt; its backend calls run on rt's blocking pool. The future is ready once the actor
    // has ended.
    static std::pair<Controller, std::future<void>> start(rt::Runtime& rt, std::unique_ptr<Backend> backend,
                                                          ConfigBuilder build, std::shared_ptr<Clock> clock);

    // Queues the request (waiting while 32 are queued) and waits for the answer; "Dịch vụ đang tắt." when the
    // actor has ended or ends without answering. Cancelled while waiting for room, the request is dropped.
    rt::Task<ipc::Response> handle(ipc::Request request) const;
    // Asks the actor to stop the session and end, and waits for it; returns at once when it has already
    // ended.
    rt::Task<void> shutdown() const;

    // The same for plain threads outside the runtime: they wait for the task.
    ipc::Response handle_sync(ipc::Request request) const;
    void shutdown_sync() const;

  private:
    Controller(rt::Sender<controller::Msg> tx, asio::any_io_executor ex)
        : tx_(std::move(tx)), ex_(std::move(ex)) {}
    rt::Sender<controller::Msg> tx_;
    asio::any_io_executor ex_;
};

}  // namespace kavrel::service
