/*
 * Ties the tray, the global hot keys and start at log-on to the running core. start() stores the
 * command table and context once, and most other methods read them from started_ and do little or
 * nothing until they are there. Tray clicks and key presses become coroutines on the runtime, and
 * the outcome of each goes to after(). Statuses and settings may come in on any thread, so their
 * work on tray_ and keys_ is handed to the main loop.
 */
#include "desktop.hpp"

#include "kavrel/core/app_core.hpp"
#include "kavrel/shell/autostart.hpp"

namespace kavrel::shell {

Desktop::Desktop(DesktopHooks hooks, std::filesystem::path autostart_file, std::filesystem::path program)
    : hooks_(std::move(hooks)), autostart_file_(std::move(autostart_file)), program_(std::move(program)) {}

bool Desktop::english() {
    const Started* started = started_.get();
    if (started == nullptr) return true;
    return commands::tray_language_is_english(started->context.core->settings_snapshot(),
                                              commands::desktop_ui_language());
}

void Desktop::start(const commands::Table* table, commands::Context context) {
    // Set first, since english(), record_hotkeys() and the handlers below all read it.
    started_.set(Started{table, std::move(context)});
    // The tray and the binding belong to this object, so a shared pointer in their handlers would
    // keep it alive in a cycle.
    std::weak_ptr<Desktop> self = weak_from_this();
    auto record_tray = [shell = started_.get()->context.shell](bool visible) {
        if (shell) shell->tray_shown = visible;
    };
    tray_ = std::make_unique<Tray>(TrayHandlers{[self] {
                                                    if (auto d = self.lock()) d->hooks_.show_window();
                                                },
                                                [self](commands::TrayItem item) {
                                                    if (auto d = self.lock()) d->act(item);
                                                }},
                                   std::move(record_tray));
    const bool en = english();
    tray_->start(en, commands::tray_tooltip_text(core::Status{}, en));
    choose_hotkey_binding(
        [self](Hotkey key) {
            if (auto d = self.lock()) d->on_key(key);
        },
        [self](std::vector<std::string> failed) {
            // A report that comes after the keys were turned off is dropped; it would otherwise
            // record them as on.
            if (auto d = self.lock(); d && d->hotkeys_on_) d->record_hotkeys(true, std::move(failed));
        },
        [self] {
            auto d = self.lock();
            return d == nullptr || d->english();
        },
        [self](std::unique_ptr<HotkeyBinding> keys) {
            auto d = self.lock();
            if (d == nullptr) return;
            d->keys_ = std::move(keys);
            // With a late answer, register_hotkeys() has already run without a binding, so the
            // keys are turned on here. With an immediate one hotkeys_on_ is still false, and the
            // register_hotkeys() call below does it.
            if (d->hotkeys_on_) d->keys_->set_enabled(true);
        });
    core::Settings s = started_.get()->context.core->settings_snapshot();
    register_hotkeys(s.hotkeys);
    (void)apply_autostart(autostart_file_, program_, s.autostart);
}

void Desktop::register_hotkeys(bool on) {
    // Set and recorded before the binding is told, because set_enabled() may report at once: the
    // report is dropped unless hotkeys_on_ is true, and an empty record made afterwards would
    // erase its failures.
    hotkeys_on_ = on;
    // Nothing is known to have failed until the binding says so.
    record_hotkeys(on, {});
    if (keys_) keys_->set_enabled(on);
}

void Desktop::record_hotkeys(bool on, std::vector<std::string> failed) {
    const Started* started = started_.get();
    if (started == nullptr || !started->context.shell) return;
    // Needs a binding that has said so: while keys_ is still empty, the keys do not count as
    // unavailable.
    const bool unavailable = on && keys_ && !keys_->offered();
    *started->context.shell->hotkeys.lock() =
        commands::HotkeyStatus{on, on ? std::move(failed) : std::vector<std::string>{}, unavailable};
}

std::expected<void, std::string> Desktop::apply_desktop_settings(bool autostart, bool hotkeys) {
    if (const Started* started = started_.get()) {
        const bool en = english();
        auto status = core::build_status(*started->context.core);
        // Waiting lets the lambda borrow locals, and puts the new language in place before the
        // tooltip that refresh_tray() hands over next.
        on_main_loop_wait([&] {
            if (tray_) tray_->set_language(en);
        });
        refresh_tray(status);
        on_main_loop_wait([&] { register_hotkeys(hotkeys); });
    }
    // Runs even before start(). Only its failure is returned, as hot key failures go to the shell
    // state.
    return apply_autostart(autostart_file_, program_, autostart);
}

void Desktop::refresh_tray(const core::Status& status) {
    const Started* started = started_.get();
    if (started == nullptr) return;
    const bool en = english();
    std::string tooltip = commands::tray_tooltip_text(status, en);
    // The lambda owns what it uses, because the caller's status may be gone when the main loop
    // gets to it.
    on_main_loop([self = shared_from_this(), state = status.state, tooltip = std::move(tooltip)]() mutable {
        if (self->tray_) self->tray_->set_state(state, std::move(tooltip));
    });
    if (commands::take_ip_lookup(ip_lookup_, status))
        started->context.runtime->spawn(commands::tray_ip_lookup(started->context.core));
}

void Desktop::after(commands::AfterAction action) {
    switch (action) {
        case commands::AfterAction::Nothing:
            return;
        case commands::AfterAction::ShowWindow:
            on_main_loop([self = shared_from_this()] { self->hooks_.show_window(); });
            return;
        case commands::AfterAction::Exit:
            hooks_.exit_app();
            return;
    }
}

void Desktop::quit() {
    act(commands::TrayItem::Quit);
}

void Desktop::act(commands::TrayItem item) {
    if (item == commands::TrayItem::Open) {
        hooks_.show_window();
        return;
    }
    // Once the program is ending, nothing may start a connection again, and Quit runs once.
    if (quitting_) return;
    quitting_ = item == commands::TrayItem::Quit;
    if (quitting_) hooks_.ending();
    const Started* started = started_.get();
    if (started == nullptr) {
        if (quitting_) hooks_.exit_app();
        return;
    }
    // A captured variable would die with this closure when act() returns, while the coroutine may
    // still be suspended; parameters are kept in the coroutine's own frame.
    auto task = [](std::shared_ptr<Desktop> self, commands::TrayItem item) -> rt::Task<void> {
        const Started& started = *self->started_.get();
        auto acting = commands::run_tray_action(*started.table, started.context, item);
        self->after(co_await std::move(acting));
    };
    started->context.runtime->spawn(task(shared_from_this(), item));
}

void Desktop::on_key(Hotkey key) {
    const Started* started = started_.get();
    if (started == nullptr || quitting_) return;
    auto task = [](std::shared_ptr<Desktop> self, Hotkey key) -> rt::Task<void> {
        const Started& started = *self->started_.get();
        auto acting = key == Hotkey::Toggle ? commands::hotkey_toggle(*started.table, started.context)
                                            : commands::hotkey_next(*started.table, started.context);
        self->after(co_await std::move(acting));
    };
    started->context.runtime->spawn(task(shared_from_this(), key));
}

void ShellEventSink::status(const core::Status& status) {
    page_->status(status);
    desktop_->refresh_tray(status);
}

}  // namespace kavrel::shell
