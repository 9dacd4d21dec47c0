/*
 * Runs the engine on Linux: it writes the configuration, has the engine check it, starts the
 * process and manages the kill switch around it. check() and spawn() use the file that
 * write_config() wrote, so that comes first. firewall_allow_tun() needs both an existing TUN
 * interface and a kill switch from firewall_enable(). spawn() returns the engine wrapped with its
 * interface and a weak reference to the kill switch, whose permit the wrapper takes back when it
 * is destroyed.
 */
#include "linux_backend.hpp"
#include "tun_device.hpp"

#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "engine_process.hpp"
#include "engine_rules.hpp"
#include "installation.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/runner/local_port.hpp"
#include "kavrel/runner/random.hpp"
#include "kavrel/runner/write_config.hpp"
#include "kavrel/singbox/config.hpp"

namespace kavrel::service {

// A failure is only logged, so leftover rules do not keep an engine from being started.
void remove_dead_engine_rules(Log& log) {
    auto removed = remove_engine_rules();
    if (!removed)
        log.line(fmt::format("không xoá được quy tắc định tuyến còn lại của sing-box: {}", removed.error()));
    else if (*removed > 0)
        log.line(fmt::format("đã xoá {} quy tắc định tuyến còn lại của sing-box", *removed));
}

LinuxBackend::LinuxBackend(Paths paths, Log& log, TunWait tun_wait,
                           std::chrono::milliseconds early_exit_window)
    : paths_(std::move(paths)),
      log_(log),
      tun_wait_(tun_wait),
      early_exit_window_(early_exit_window),
      // One engine and its check at a time: one worker runs them, and the runner forks on its own thread.
      runtime_(std::make_shared<rt::Runtime>(rt::Runtime::Options{.workers = 1, .blocking_threads = 1})) {}

std::expected<void, std::string> LinuxBackend::write_config(const json::Doc& doc) {
    auto r = runner::write_config(paths_.config, doc);
    if (!r) return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), r.error().text()));
    return {};
}

void LinuxBackend::remove_config() {
    // A missing file is already the wanted result, so only other errors are logged.
    if (::unlink(paths_.config.c_str()) != 0 && errno != ENOENT)
        log_.line(
            fmt::format("không xoá được tệp cấu hình: {}", platform::SysError::from_errno(errno).text()));
}

std::string LinuxBackend::random_secret() {
    return runner::random_secret();
}

std::expected<std::uint16_t, std::string> LinuxBackend::free_port() {
    auto port = runner::free_local_port();
    if (!port) return std::unexpected(fmt::format(fmt::runtime(kNoFreePort), port.error().text()));
    return *port;
}

std::expected<void, std::string> LinuxBackend::check(const std::vector<std::string>& secrets) {
    // Root is about to run this program. spawn() repeats the check, because the files could change
    // between the two calls.
    if (auto ok = check_installation(paths_); !ok)
        return std::unexpected(fmt::format(fmt::runtime(kStartRefused), ok.error()));
    auto r = runtime_->block_on(
        runner::check_config(paths_.sing_box, paths_.config, runner::kCheckTimeLimit, secrets));
    if (!r) return std::unexpected(fmt::format(fmt::runtime(kCheckFailed), r.error().text()));
    return {};
}

namespace {

// The engine with the TUN interface made for it; the engine is stopped before the interface is let go, and
// the kill switch it ran under closes its TUN permit then: what only a running engine may send stops with it.
class EngineWithTun final : public SingBoxProcess {
  public:
    EngineWithTun(std::optional<PreparedTun> tun, std::unique_ptr<EngineProcess> engine,
                  std::weak_ptr<KillSwitch> kill_switch, Log& log)
        : tun_(std::move(tun)), engine_(std::move(engine)), kill_switch_(std::move(kill_switch)), log_(log) {}
    ~EngineWithTun() override {
        // Explicit, because members are destroyed only after this body: without it close_tun()
        // would run while the engine is still owned and possibly running.
        engine_.reset();
        // The weak reference does not keep the rules in force. Once firewall_disable() has
        // released the kill switch, lock() gives null and there is no permit to close.
        if (auto ks = kill_switch_.lock()) {
            if (auto closed = ks->close_tun(); !closed)
                log_.line(fmt::format("không đóng được tường lửa cho card mạng ảo: {}", closed.error()));
        }
    }
    std::string tail(std::size_t n) const override { return engine_->tail(n); }
    std::optional<ExitStatus> try_wait() override { return engine_->try_wait(); }
    void on_exit(std::function<void()> wake) override { engine_->on_exit(std::move(wake)); }
    void stop() override { engine_->stop(); }

  private:
    std::optional<PreparedTun> tun_;
    std::unique_ptr<EngineProcess> engine_;
    std::weak_ptr<KillSwitch> kill_switch_;
    Log& log_;
};

}  // namespace

std::expected<std::unique_ptr<SingBoxProcess>, std::string> LinuxBackend::spawn(
    const std::vector<std::string>& secrets) {
    if (auto ok = check_installation(paths_); !ok)
        return std::unexpected(fmt::format(fmt::runtime(kStartRefused), ok.error()));
    // Has to come before the start: the new engine uses the same priorities, so a later clean-up
    // would delete its rules as well.
    remove_dead_engine_rules(log_);
    // Without it the engine makes the interface itself; only program rules then start late.
    std::optional<PreparedTun> tun;
    if (tun_wait_.prepare) {
        if (auto made = PreparedTun::make(kTunName, singbox::kTunAddressV4)) {
            tun.emplace(std::move(*made));
        } else {
            // tun stays empty and the start goes on.
            log_.line(made.error());
        }
    }
    // If this fails, the early return destroys tun with the other locals; on success it moves into
    // EngineWithTun.
    auto p = EngineProcess::spawn(runtime_, paths_.sing_box, paths_.config, paths_.service_dir,
                                  early_exit_window_, secrets);
    if (!p) return std::unexpected(p.error().text());
    return std::unique_ptr<SingBoxProcess>(
        std::make_unique<EngineWithTun>(std::move(tun), std::move(*p), kill_switch_, log_));
}

std::expected<void, std::string> LinuxBackend::firewall_enable(bool bypass_lan) {
    // The new rules stand before the old ones go, so there is no moment without a kill switch.
    auto fresh = make_kill_switch(paths_.sing_box, bypass_lan);
    if (!fresh) return std::unexpected(fresh.error());
    // Releases the old kill switch. If creation failed above, the old one is left as it was.
    kill_switch_ = std::move(*fresh);
    return {};
}

void LinuxBackend::firewall_disable() {
    // A running engine holds just a weak reference, so this is enough to lift the rules under it.
    kill_switch_.reset();
}

std::expected<void, std::string> LinuxBackend::firewall_allow_tun() {
    unsigned index = 0;
    // if_nametoindex gives 0 until the interface exists. If the third lookup finds it, the thread
    // has slept two pauses; if none does, it has slept once after each lookup.
    for (int i = 0; i < tun_wait_.lookups && index == 0; ++i) {
        index = ::if_nametoindex(std::string(kTunName).c_str());
        if (index == 0) std::this_thread::sleep_for(tun_wait_.pause);
    }
    if (index == 0)
        return std::unexpected(fmt::format("không thấy card mạng ảo \"{}\" sau khi chạy sing-box", kTunName));
    if (!kill_switch_) return std::unexpected("kill switch chưa bật");
    return kill_switch_->allow_tun(index);
}

std::uint64_t LinuxBackend::now_unix() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives 0; the bare cast would turn -1 into 18446744073709551615.
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

ConfigBuilder engine_config_builder() {
    return [](const model::Proxy& proxy,
              const singbox::RunOptions& options) -> std::expected<json::Doc, std::string> {
        auto doc = singbox::build_config(proxy, options);
        if (!doc) return std::unexpected(singbox::to_text(doc.error()));
        // Marked while the document is still being built; without the mark a kill switch could not
        // tell the engine's connections from others and would block them.
        mark_engine_connections(*doc);
        return std::move(*doc);
    };
}

}  // namespace kavrel::service
