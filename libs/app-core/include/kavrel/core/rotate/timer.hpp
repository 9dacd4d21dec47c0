#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/rt/cancellation.hpp"
#include "kavrel/rt/runtime.hpp"
#include "kavrel/rt/semaphore.hpp"

// The rotation timer: armed exactly while rotation is enabled and the connection has a proxy in state
// connected, reconnecting or error. Every arming or disarming moves the turn number on, so at most one timer
// task is current.
namespace kavrel::core {

class AppCore;

// The clamped rotateMinutes times the rotation unit.
std::chrono::seconds rotation_interval(AppCore& core, std::uint32_t minutes);
// Sets the rotation error (when text is given) and publishes the status.
void set_rotation_error(AppCore& core, std::string text);
// Waits the interval (or until the token is cancelled), then fires the timer for this turn number.
rt::Task<void> rotation_timer_task(std::chrono::seconds interval, rt::CancellationToken token,
                                   std::shared_ptr<AppCore> core, std::uint64_t turn);
// What the timer does when it fires: a turn under the rotation permit unless the turn number moved on or the
// permit is taken, then the next arming. Tests fire it by hand instead of waiting.
rt::Task<void> fire_rotation_timer(std::shared_ptr<AppCore> core, std::uint64_t turn);
// The current rotation turn number.
std::uint64_t rotation_turn_number(AppCore& core);
// Takes the rotation permit without waiting; none when a rotation or IP change is under way.
std::optional<rt::Semaphore::Permit> try_rotation_permit(AppCore& core);
// Clears the rotating flag and publishes the status.
void clear_rotating(AppCore& core);

inline constexpr std::string_view kRotationBusy = "Đang xoay proxy / đổi IP, vui lòng chờ";

}  // namespace kavrel::core
