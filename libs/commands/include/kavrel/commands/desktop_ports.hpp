#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/ports.hpp"

// The desktop ports that need no display, shared by kavrel, kavrel-dev and the tests.
namespace kavrel::commands {

inline constexpr std::size_t kMaxRunningApps = 4096;
inline constexpr std::string_view kAppListFailed = "Không đọc được danh sách app đang chạy (mã lỗi {})";

// The program file names of the running processes under proc_root ("/proc"), one per process in process
// id order, duplicates kept, at most 4096: the last name of /proc/PID/exe, or the process's comm when its
// program cannot be read (another user's process); kernel threads (no program) are left out.
std::expected<std::vector<std::string>, std::string> list_running_programs(
    const std::filesystem::path& proc_root);

class ProcAppList : public core::AppListOps {
  public:
    explicit ProcAppList(std::filesystem::path proc_root = "/proc") : proc_root_(std::move(proc_root)) {}
    std::expected<std::vector<std::string>, std::string> running_apps() override {
        return list_running_programs(proc_root_);
    }

  private:
    std::filesystem::path proc_root_;
};

// Copied text as it goes on a Linux clipboard: every carriage return plus line feed becomes a line feed; a
// lone carriage return stays.
std::string clipboard_text(std::string_view text);

// The clipboard of kavrel-dev: each write replaces a file (0600, it may hold secrets).
class FileClipboard : public core::ClipboardOps {
  public:
    explicit FileClipboard(std::filesystem::path file) : file_(std::move(file)) {}
    std::expected<void, std::string> write_text(const std::string& text) override;

  private:
    std::filesystem::path file_;
};

// The file dialogs of kavrel-dev: the save dialog answers with one named file, the open dialog with another;
// a dialog without its file reads as cancelled.
class FileDialogs : public core::DialogOps {
  public:
    FileDialogs(std::optional<std::filesystem::path> save_as, std::optional<std::filesystem::path> open)
        : save_as_(std::move(save_as)), open_(std::move(open)) {}
    core::DialogAnswer save_file(const core::FileDialog&) override { return answer(save_as_); }
    core::DialogAnswer open_file(const core::FileDialog&) override { return answer(open_); }

  private:
    static core::DialogAnswer answer(const std::optional<std::filesystem::path>& file) {
        if (!file) return core::dialog::Cancelled{};
        return core::dialog::Chosen{*file};
    }
    std::optional<std::filesystem::path> save_as_;
    std::optional<std::filesystem::path> open_;
};

}  // namespace kavrel::commands
