#pragma once

#include <cstdint>
#include <memory>

#include "kavrel/rt/asio.hpp"
#include "kavrel/rt/cancellation.hpp"
#include "kavrel/runner/sing_box.hpp"

namespace kavrel::core {

class AppCore;

// Owns the local engine of one system-proxy connection. Cancelled, it stops the engine and touches nothing
// else; when the engine ends by itself it ends the connection (system proxy put back, configuration deleted,
// state error with what happened). done is cancelled once the watch has ended.
void spawn_core_exit_watch(asio::any_io_executor ex, std::shared_ptr<AppCore> core, std::uint64_t generation,
                           runner::SingBox engine, rt::CancellationToken token, rt::CancellationToken done);

}  // namespace kavrel::core
