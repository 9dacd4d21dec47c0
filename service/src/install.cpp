/*
 * Installs and removes the systemd unit that runs the service program. install() checks rights and
 * the program's files, writes the unit and then drives systemctl; uninstall() stops the service
 * before it deletes the unit. Both take the unit folder, the rights check and the systemctl runner
 * from InstallTarget. Each returns at its first failure and leaves the steps already done in
 * place.
 */
#include "install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "command.hpp"
#include "installation.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/platform/write_file.hpp"

namespace kavrel::service {

namespace {

constexpr std::string_view kDescription =
    "Dịch vụ nền của ZEVRIN Kavrel: chạy sing-box ở chế độ toàn máy (card mạng ảo) và kill switch tường lửa "
    "theo lệnh "
    "của app. Tắt dịch vụ này thì chế độ toàn máy không dùng được.";

}  // namespace

Systemctl real_systemctl(const std::filesystem::path& root) {
    // root is captured by value, since the returned function outlives this call.
    return [root](const std::vector<std::string>& args) -> std::expected<void, std::string> {
        std::vector<std::string> argv{"/bin/systemctl"};
        if (!root.empty()) argv.push_back("--root=" + root.string());
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run_command(argv, std::chrono::seconds(60));
        if (!r) return std::unexpected(r.error().text());
        // An absent exit code also differs from 0, so it counts as a failure, shown as -1 when
        // there is no output.
        if (r->code != 0) {
            auto out = r->output;
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            return std::unexpected(out.empty() ? fmt::format("systemctl trả về mã {}", r->code.value_or(-1))
                                               : out);
        }
        return {};
    };
}

// systemd expands % and $ in ExecStart even inside quotes, so both are doubled: /opt/50% off
// becomes "/opt/50%% off", quotes included.
std::string systemd_quote(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

std::string unit_text(const std::filesystem::path& exe) {
    return fmt::format(
        "# {}\n"
        "[Unit]\n"
        "Description={}\n"
        "After=network.target\n"
        "StartLimitIntervalSec=0\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart={}\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "TimeoutStopSec=30\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        kDescription, kDisplayName, systemd_quote(exe.string()));
}

bool has_admin_rights() {
    return ::geteuid() == 0;
}

namespace {
// Changing system services needs root; asking first gives the same text whichever step would fail.
std::expected<void, std::string> check_admin(const InstallTarget& target) {
    // A null is_admin skips the check.
    if (target.is_admin && !target.is_admin())
        return std::unexpected(
            fmt::format(fmt::runtime(kNeedsAdmin), platform::SysError::from_errno(EPERM).text()));
    return {};
}
}  // namespace

std::expected<void, std::string> install(const InstallTarget& target, const std::filesystem::path& exe) {
    if (auto a = check_admin(target); !a) return a;
    // Runs before anything is written, so a refusal leaves no new unit behind.
    if (auto ok = check_installation(exe.parent_path(), exe, exe.parent_path() / "sing-box"); !ok)
        return std::unexpected(fmt::format(fmt::runtime(kInstallRefused), ok.error()));
    auto unit = target.unit_dir / kUnitName;
    if (auto w = platform::write_file_atomic(unit, unit_text(exe), 0644); !w)
        return std::unexpected(fmt::format("Không tạo được dịch vụ: {}", std::strerror(w.error())));
    const std::string name(kUnitName);
    // Nothing is started for another root, so enabling is the only step and neither reload nor
    // restart is sent.
    if (!target.start) {
        if (auto r = target.systemctl({"enable", name}); !r)
            return std::unexpected(fmt::format("Không tạo được dịch vụ: {}", r.error()));
        return {};
    }
    // systemd keeps loaded units in memory, so without the reload the restart could still use the
    // old unit text.
    if (auto r = target.systemctl({"daemon-reload"}); !r)
        return std::unexpected(fmt::format("Không cập nhật được dịch vụ: {}", r.error()));
    if (auto r = target.systemctl({"enable", name}); !r)
        return std::unexpected(fmt::format("Không tạo được dịch vụ: {}", r.error()));
    // A running service is stopped and started again with the new unit.
    if (auto r = target.systemctl({"restart", name}); !r)
        return std::unexpected(fmt::format("Đã cài nhưng không khởi động được dịch vụ: {}", r.error()));
    return {};
}

std::expected<void, std::string> uninstall(const InstallTarget& target) {
    if (auto a = check_admin(target); !a) return a;
    auto unit = target.unit_dir / kUnitName;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as installed and is
    // removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(unit, ec))) return {};
    const std::string name(kUnitName);
    // Done while the unit file still exists; deleting it first could leave the service running
    // with no unit on disk.
    if (auto r = target.systemctl({"disable", "--now", name}); !r)
        return std::unexpected(fmt::format("Không dừng được dịch vụ: {}", r.error()));
    if (::unlink(unit.c_str()) != 0)
        return std::unexpected(fmt::format("Không xoá được dịch vụ: {}", std::strerror(errno)));
    // Makes systemd drop the deleted unit from memory.
    if (auto r = target.systemctl({"daemon-reload"}); !r)
        return std::unexpected(fmt::format("Không xoá được dịch vụ: {}", r.error()));
    return {};
}

}  // namespace kavrel::service
