#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavrel/core/ports.hpp"

namespace kavrel::commands::test {

// Records every desktop settings call with the language the tray would take from the installed settings
// at that moment; can fail the start-at-log-on switch.
class FakeDesktop : public core::DesktopOps {
  public:
    struct Call {
        bool autostart, hotkeys;
        std::string tray_language;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    std::optional<std::string> autostart_error;
    std::function<std::string()> installed_language = [] { return std::string("?"); };

    std::expected<void, std::string> apply_desktop_settings(bool autostart, bool hotkeys) override {
        calls.push_back({autostart, hotkeys, installed_language()});
        if (autostart_error) return std::unexpected(*autostart_error);
        return {};
    }
};

// Answers each dialog with the next scripted answer (cancelled when none is left), after running the
// optional while_open step, which stands for what the user does elsewhere while the dialog is open.
class FakeDialogs : public core::DialogOps {
  public:
    std::deque<core::DialogAnswer> answers;
    std::vector<core::FileDialog> shown;
    std::function<void()> while_open;

    void choose(std::filesystem::path path) { answers.push_back(core::dialog::Chosen{std::move(path)}); }

    core::DialogAnswer save_file(const core::FileDialog& d) override { return answer(d); }
    core::DialogAnswer open_file(const core::FileDialog& d) override { return answer(d); }

  private:
    core::DialogAnswer answer(const core::FileDialog& d) {
        std::lock_guard hold(mutex_);
        shown.push_back(d);
        if (while_open) while_open();
        if (answers.empty()) return core::dialog::Cancelled{};
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::mutex mutex_;
};

}  // namespace kavrel::commands::test
