/*
 * Keeps each task in a locked map from before its start until a handler on its strand removes it.
 * Cancelling posts to those same strands, and the removal that empties the map wakes everyone in
 * wait_all().
 */
#include "kavrel/rt/task_group.hpp"

namespace kavrel::rt {

namespace {
// e must not be null, since rethrowing a null pointer is undefined.
bool is_cancellation(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::system_error& err) {
        return err.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}
}  // namespace

void TaskGroup::spawn(asio::awaitable<void> task) {
    auto entry = std::make_shared<Entry>(ex_);
    std::uint64_t id;
    {
        auto s = state_->lock();
        id = ++s->next;
        // Registered before the start, so a cancel_all() or wait_all() right after spawn() already
        // sees this task.
        s->running.emplace(id, entry);
    }
    auto state = state_;
    asio::co_spawn(
        entry->strand, std::move(task),
        asio::bind_cancellation_slot(entry->signal.slot(), [state, id, entry](std::exception_ptr e) {
            // The entry (and its signal) is dropped only after this handler has returned.
            asio::post(entry->strand, [state, id, e] {
                auto s = state->lock();
                s->running.erase(id);
                // Stored before the wake and under the same lock, so a caller back from wait_all()
                // finds it.
                if (e && !s->failure && !is_cancellation(e)) s->failure = e;
                if (s->running.empty()) s->idle.wake_all();
            });
        }));
}

void TaskGroup::cancel_all() {
    auto s = state_->lock();
    for (auto& [id, entry] : s->running) {
        // post never runs its function in place, so no cancellation handler runs under this lock.
        // The captured entry keeps the signal alive if the task ends first.
        asio::post(entry->strand, [entry] { entry->signal.emit(asio::cancellation_type::terminal); });
    }
}

asio::awaitable<void> TaskGroup::wait_all() {
    auto state = state_;
    auto wait = detail::park_in(state, &State::idle, [](State& s) { return s.running.empty(); });
    auto [ec] = co_await std::move(wait);
    detail::throw_if_error(ec);
}

std::size_t TaskGroup::size() const {
    return state_->lock()->running.size();
}

std::exception_ptr TaskGroup::first_failure() const {
    return state_->lock()->failure;
}

}  // namespace kavrel::rt
