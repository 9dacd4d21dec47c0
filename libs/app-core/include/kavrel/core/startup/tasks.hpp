#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "kavrel/rt/runtime.hpp"

// The two tasks the shell starts once set-up is done.
namespace kavrel::core {

class AppCore;

// How a task waits; the real one is a timer, tests pass their own clock.
using Wait = std::function<rt::Task<void>(std::chrono::seconds)>;
Wait timer_wait();

// Checks for an update after config.update_first_delay and then every config.update_interval while
// autoCheckUpdate is on, handing an available update to the event sink. Never ends by itself.
rt::Task<void> update_check_loop(std::shared_ptr<AppCore> core, rt::Runtime& runtime, Wait wait);

// Takes over a whole-machine connection the service still runs; else reconnects through a fresh reconnect
// marker; else connects the last proxy when autoConnect is on. Every failure falls through silently.
rt::Task<void> startup_connect(std::shared_ptr<AppCore> core);

// Starts both on the runtime, the update loop first.
void start_startup_tasks(std::shared_ptr<AppCore> core, rt::Runtime& runtime);

}  // namespace kavrel::core
