#include "kavrel/rt/task_group.hpp"

namespace kavrel::rt {

namespace {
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
        std::lock_guard lock(state_->mu);
        id = ++state_->next;
        state_->running.emplace(id, entry);
    }
    auto state = state_;
    asio::co_spawn(
        entry->strand, std::move(task),
        asio::bind_cancellation_slot(entry->signal.slot(), [state, id, entry](std::exception_ptr e) {
            // The entry (and its signal) is dropped only after this handler has returned.
            asio::post(entry->strand, [state, id, e] {
                std::lock_guard lock(state->mu);
                state->running.erase(id);
                if (e && !state->failure && !is_cancellation(e)) state->failure = e;
                if (state->running.empty()) state->idle.wake_all();
            });
        }));
}

void TaskGroup::cancel_all() {
    std::lock_guard lock(state_->mu);
    for (auto& [id, entry] : state_->running) {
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
    std::lock_guard lock(state_->mu);
    return state_->running.size();
}

std::exception_ptr TaskGroup::first_failure() const {
    std::lock_guard lock(state_->mu);
    return state_->failure;
}

}  // namespace kavrel::rt
