#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "gtk_ports.hpp"
#include "hotkeys.hpp"
#include "kavrel/commands/dispatcher.hpp"
#include "kavrel/commands/tray.hpp"
#include "kavrel/core/set_once.hpp"
#include "kavrel/sync/guarded.hpp"
#include "tray.hpp"

// The desktop side of the program: the tray, the global hot keys and start at log-on, kept in line with
// the settings.
namespace kavrel::shell {

struct DesktopHooks {
    std::function<void()> show_window;  // main loop
    std::function<void()> exit_app;     // any thread: ends the program with 0
    std::function<void()> ending;       // main loop: Quit has started
};

class Desktop final : public core::DesktopOps, public std::enable_shared_from_this<Desktop> {
  public:
    Desktop(DesktopHooks hooks, std::filesystem::path autostart_file, std::filesystem::path program);

    // Main loop, once AppCore is open: builds the tray, grabs the hot keys and applies start at log-on as
    // the settings say. The table and context run the tray's and the keys' actions. Once only.
    void start(const commands::Table* table, commands::Context context);

    // Any thread: the settings just saved or restored.
    std::expected<void, std::string> apply_desktop_settings(bool autostart, bool hotkeys) override;
    // Any thread: the image and tooltip of a published status; starts the exit-IP lookup once per connection.
    void refresh_tray(const core::Status& status);
    // Main loop only; the failed keys are recorded in the shell state, now or once the desktop answers.
    void register_hotkeys(bool on);
    // Main loop only: the tray's Quit (the connection ended, the user's proxy settings put back, then the
    // exit). Once: asking again while it runs changes nothing, and the tray and the keys act no more.
    void quit();
    // Main loop only: Quit has started.
    bool quitting() const { return quitting_; }

  private:
    void act(commands::TrayItem item);
    void on_key(Hotkey key);
    void after(commands::AfterAction action);
    void record_hotkeys(bool on, std::vector<std::string> failed);
    bool english();

    // What start() hands over, read from any thread: until then the desktop has nothing to act on (a status
    // published earlier reaches no tray).
    struct Started {
        const commands::Table* table = nullptr;
        commands::Context context;
    };

    DesktopHooks hooks_;
    std::filesystem::path autostart_file_;
    std::filesystem::path program_;
    core::SetOnce<Started> started_;
    // Main loop only.
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<HotkeyBinding> keys_;  // none until the session's way of binding is known
    bool hotkeys_on_ = false;
    bool quitting_ = false;
    sync::Guarded<std::optional<commands::IpLookupKey>> ip_lookup_;
};

// The core's event sink: the page's, with every status also going to the tray.
class ShellEventSink final : public core::EventSink {
  public:
    ShellEventSink(std::shared_ptr<WebEventSink> page, std::shared_ptr<Desktop> desktop)
        : page_(std::move(page)), desktop_(std::move(desktop)) {}
    void check_progress(const core::CheckProgress& progress) override { page_->check_progress(progress); }
    void check_done(const core::CheckDone& done) override { page_->check_done(done); }
    void delete_progress(const core::DeleteProgress& progress) override { page_->delete_progress(progress); }
    void backup_progress(const core::BackupProgress& progress) override { page_->backup_progress(progress); }
    void status(const core::Status& status) override;
    void update_available(const core::UpdateInfo& info) override { page_->update_available(info); }

  private:
    std::shared_ptr<WebEventSink> page_;
    std::shared_ptr<Desktop> desktop_;
};

}  // namespace kavrel::shell
