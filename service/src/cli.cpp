#include "cli.hpp"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <charconv>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "install.hpp"
#include "paths.hpp"
#include "service_run.hpp"
#include "update_once.hpp"

namespace kavrel::service {

namespace {

void print_line(std::FILE* to, std::string_view text) {
    fmt::print(to, "{}\n", text);
}

int report(const std::expected<void, std::string>& result, std::string_view success) {
    if (!result) {
        print_line(stderr, result.error());
        return 1;
    }
    print_line(stdout, success);
    return 0;
}

template <typename T>
std::optional<T> number(const std::string& s) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The configuration a build runs with before any option.
RunConfig base_config(const Build& build) {
    RunConfig config;
    config.state_root = build.state_root;
    config.verify_key = build.verify_key;
    return config;
}

// Options after "--console" that move the service's state for tests and development; unknown words are
// ignored like any argument after the first.
std::expected<RunConfig, std::string> parse_options(const std::vector<std::string>& args,
                                                    const Build& build) {
    RunConfig config = base_config(build);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= args.size()) return std::unexpected(fmt::format("Thiếu giá trị sau {}", a));
            return args[++i];
        };
        if (a == "--state-root" || a == "--socket" || a == "--engine") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            std::filesystem::path p(*v);
            if (!p.is_absolute()) return std::unexpected(fmt::format("Đường dẫn phải tuyệt đối: {}", *v));
            if (a == "--state-root") config.state_root = p;
            if (a == "--socket") config.socket_path = p;
            if (a == "--engine") config.engine = p;
        } else if (a == "--allow-uid" || a == "--read-timeout-ms" || a == "--write-timeout-ms") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            auto n = number<std::uint32_t>(*v);
            if (!n) return std::unexpected(fmt::format("Số không hợp lệ: {}", *v));
            if (a == "--allow-uid") config.allow_uid = static_cast<uid_t>(*n);
            if (a == "--read-timeout-ms") config.read_timeout = std::chrono::milliseconds(*n);
            if (a == "--write-timeout-ms") config.write_timeout = std::chrono::milliseconds(*n);
        }
    }
    return config;
}

// SIGTERM and SIGINT (Ctrl+C) raise the stop; they are blocked in every thread and taken by one waiter.
class SignalWatch {
  public:
    explicit SignalWatch(StopSignal& stop) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        thread_ = std::thread([set, &stop] {
            int sig = 0;
            sigwait(&set, &sig);
            stop.raise();
        });
    }
    ~SignalWatch() {
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

  private:
    std::thread thread_;
};

// In service mode a failure also goes to the log; in the console the caller prints it.
std::expected<void, std::string> run_with_signals(const RunConfig& config,
                                                  const std::function<void()>& on_ready, bool service_mode) {
    StopSignal stop;
    SignalWatch watch(stop);
    Log log;
    auto result = run(config, stop, on_ready, log);
    if (!result && service_mode) log.line(fmt::format("dịch vụ lỗi: {}", result.error()));
    return result;
}

// Started by systemd as the notify unit: both are set for the unit's main process. A program started from a
// desktop terminal may inherit INVOCATION_ID alone, and must then only print the usage.
bool under_service_manager() {
    return std::getenv("NOTIFY_SOCKET") && std::getenv("INVOCATION_ID");
}

}  // namespace

std::string usage_text() {
    return "kavrel-service: dịch vụ nền của ZEVRIN Kavrel.\n"
           "  kavrel-service install     cài / cập nhật dịch vụ rồi khởi động (cần quyền quản trị)\n"
           "  kavrel-service uninstall   dừng và gỡ dịch vụ (cần quyền quản trị)\n"
           "  kavrel-service --console   chạy trong cửa sổ này để gỡ lỗi (cần quyền quản trị, Ctrl+C để "
           "dừng)";
}

Build production_build() {
    return Build{std::filesystem::path(kDefaultStateRoot), std::string(update_sign::settings::verify_key)};
}

int main_entry(const std::vector<std::string>& args, const Build& build) {
    // Blocked before any thread starts, so only the signal watcher ever takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (args.empty()) {
        if (!under_service_manager()) {
            print_line(stderr, usage_text());
            return 2;
        }
        auto result = run_with_signals(
            base_config(build), [] { sd_notify(0, "READY=1"); }, true);
        sd_notify(0, "STOPPING=1");
        return result ? 0 : 1;
    }
    const auto& command = args[0];
    if (command == "-h" || command == "/?" || command == "--help") {
        print_line(stdout, usage_text());
        return 0;
    }
    if (command == "install") {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            print_line(stderr, fmt::format("Không xác định được tệp exe: {}", ec.message()));
            return 1;
        }
        return report(install(InstallTarget{"/etc/systemd/system", real_systemctl()}, exe),
                      "Đã cài và khởi động dịch vụ.");
    }
    if (command == "uninstall")
        return report(uninstall(InstallTarget{"/etc/systemd/system", real_systemctl()}), "Đã gỡ dịch vụ.");
    if (command == "--console") {
        auto config = parse_options(args, build);
        if (!config) {
            print_line(stderr, config.error());
            return 2;
        }
        auto result = run_with_signals(
            *config,
            [] {
                print_line(stderr, "Đang chạy (Ctrl+C để dừng).");
                if (std::getenv("NOTIFY_SOCKET")) sd_notify(0, "READY=1");
            },
            false);
        return report(result, "Đã dừng.");
    }
    if (command == "install-update")
        return install_update_once({args.begin() + 1, args.end()}, build.state_root, build.verify_key);
    fmt::print(stderr, "Lệnh không hợp lệ: {}\n{}\n", command, usage_text());
    return 2;
}

}  // namespace kavrel::service
