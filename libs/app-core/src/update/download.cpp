/*
 * Downloads the pending update into an emptied folder and hands it back once its size, hash and
 * signature are right. It runs a check first if none is pending, then picks the patch or the full
 * package and streams it through a sink that writes, counts and hashes in one pass. The update
 * gate admits one download at a time, and a folder guard deletes what was fetched unless the last
 * check passes.
 */
#include "kavrel/core/update/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "http.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/update/check.hpp"
#include "kavrel/platform/sys_error.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/update_sign/version.hpp"

namespace kavrel::core::update {

// One percent of the size, but no less than 64 KiB: 50,000,000 bytes give steps of 500,000, while
// 1,000,000 bytes would give 10,000 and so use 65,536.
std::uint64_t progress_step(std::uint64_t size) {
    std::uint64_t step = size / 100;
    return step >= 65537 ? step : 65536;
}

namespace {

using Fail = std::unexpected<std::string>;

// Removes the update folder unless the download succeeded, also when the task is abandoned.
class UpdateFolderGuard {
  public:
    explicit UpdateFolderGuard(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~UpdateFolderGuard() {
        if (armed_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);  // never follows links inside
        }
    }
    UpdateFolderGuard(const UpdateFolderGuard&) = delete;
    UpdateFolderGuard& operator=(const UpdateFolderGuard&) = delete;
    // Call this only after the last check, since from then on nothing here deletes the folder.
    void disarm() { armed_ = false; }

  private:
    std::filesystem::path dir_;
    bool armed_ = true;
};

// The chosen package as the download sees it.
struct Package {
    url::Url url;
    std::uint64_t size = 0;
    std::string sha256;
    update_sign::Signature signature{};
    update_sign::RequiredFiles required_files;
    bool partial = false;
    std::string_view kind;  // "Bộ cài" or "Gói cập nhật"
};

// Streams the body into the new file: counts, hashes, writes and reports progress as bytes arrive.
class FileSink : public http::Sink {
  public:
    // The package and the progress callback are kept as references and must outlive the sink. The
    // limit is the smaller of the announced size and kMaxPackageSize.
    FileSink(std::filesystem::path file, const Package& package, const Progress& progress)
        : file_(std::move(file)),
          package_(package),
          progress_(progress),
          limit_(std::min(package.size, kMaxPackageSize)),
          step_(progress_step(package.size)) {}
    // Closes the file on the paths that do not get as far as finish().
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool head(long status, std::optional<std::uint64_t> length) override {
        status_ = status;
        // A refused status leaves error_ empty on purpose: the caller then builds its message from
        // the status. The other refusals go through fail(), whose text the caller reports first.
        if (status < 200 || status > 299) return false;
        // A server may leave the length out; chunk() and finish() then catch a wrong size from the
        // bytes themselves.
        if (length && *length != package_.size) return fail(wrong_size());
        // O_EXCL with O_NOFOLLOW refuses a file or link already at this path, so the bytes go into
        // a new file that only the owner can open.
        fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return fail(write_error(errno));
        report();
        return true;
    }

    bool chunk(std::span<const char> bytes) override {
        done_ += bytes.size();
        // Tested before hashing and writing, so the chunk that goes over the limit does not reach
        // the disk.
        if (done_ > limit_) return fail(wrong_size());
        hash_.update(std::string_view(bytes.data(), bytes.size()));
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(write_error(errno));
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // The second test makes the last report reach the full size even when the remainder is
        // smaller than a step.
        if (done_ - last_ >= step_ || done_ == package_.size) report();
        return true;
    }

    // After the body: data and metadata on disk, then size and hash.
    std::expected<std::string, std::string> finish() {
        // fsync brings out write errors that the kernel had put off, while they can still fail the
        // download.
        if (::fsync(fd_) != 0) return Fail(write_error(errno));
        ::close(fd_);
        // Without this the destructor would close the same number again, which may belong to
        // another file by then.
        fd_ = -1;
        // chunk() stops a body that is too long; one that ended early shows up here.
        if (done_ != package_.size) return Fail(wrong_size());
        std::string hex = hash_.finish();
        if (hex != package_.sha256)
            return Fail(fmt::format("{} tải về sai mã SHA-256, đã xoá", package_.kind));
        return hex;
    }

    long status() const { return status_; }
    bool head_seen() const { return status_ != 0; }
    const std::optional<std::string>& error() const { return error_; }

  private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    std::string wrong_size() const {
        return fmt::format("{} tải về không đúng dung lượng đã công bố, đã xoá", package_.kind);
    }
    std::string write_error(int err) const {
        return fmt::format("Không ghi được {}: {}", package_.kind,
                           platform::SysError::from_errno(err).text());
    }
    void report() {
        last_ = done_;
        if (progress_) progress_(done_, package_.size);
    }

    std::filesystem::path file_;
    const Package& package_;
    const Progress& progress_;
    std::uint64_t limit_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
    std::uint64_t last_ = 0;
    long status_ = 0;
    int fd_ = -1;
    update_sign::Sha256 hash_;
    std::optional<std::string> error_;
};

}  // namespace

rt::Task<std::expected<DownloadedUpdate, std::string>> download_update(AppCore& core, rt::Runtime& runtime,
                                                                       Progress progress) {
    // The permit lives as long as the coroutine, check and verification included. A second caller
    // is told at once that a download is running instead of waiting for it.
    auto permit = core.update_gate.try_acquire();
    if (!permit) co_return Fail(std::string(kDownloadBusy));
    const CoreConfig& config = core.config;

    // Returns a copy and lets go of the lock at once, so no lock is held across the awaits that
    // follow.
    auto copy_pending = [&core] { return core.update.lock()->pending; };
    std::optional<PendingUpdate> pending = copy_pending();
    if (!pending) {
        UpdateInfo info = co_await check_for_update(core, runtime);
        if (info.error) co_return Fail(*info.error);
        // The check hands its find over through core.update, so it is read again here. No error
        // and still nothing pending means there is no newer version.
        pending = copy_pending();
        if (!pending) co_return Fail(std::string(kNothingNewer));
    }
    if (!update_sign::is_newer(pending->version, config.version))
        co_return Fail(fmt::format("Bản {} trên máy chủ không mới hơn bản đang chạy ({}), không cài",
                                   pending->version, config.version));
    auto anchor = url::parse(config.update_url);
    if (!anchor || anchor->scheme != "https") co_return Fail(std::string(kBadFeedUrl));

    Package package;
    if (pending->patch) {
        // The installed files may have changed since the check chose the patch. Clearing the
        // pending update makes the next call run a new check, which can fall back to the full
        // package.
        if (!co_await hash_install_files(core, runtime, pending->patch->required_files)) {
            core.update.lock()->pending.reset();
            co_return Fail(std::string(kInstallFilesChanged));
        }
        const VerifiedPatch& p = *pending->patch;
        package = Package{p.url, p.size, p.sha256, p.signature, p.required_files, true, "Gói cập nhật"};
    } else {
        package =
            Package{pending->url, pending->size, pending->sha256, pending->signature, {}, false, "Bộ cài"};
    }
    auto accepted =
        check_download_url(package.url.href(), *anchor, config.app_id, pending->version, package.partial);
    if (!accepted) co_return Fail(accepted.error());

    const std::filesystem::path dir = core.paths.update_dir;
    // Leftovers of an earlier download have to go first, because the sink refuses to open a file
    // that already exists.
    auto prepare = [dir] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir, ec);
        return ec;
    };
    if (std::error_code ec = co_await runtime.blocking(std::move(prepare)))
        co_return Fail(fmt::format("Không tạo được thư mục tải bản cập nhật: {}",
                                   fmt::format("{} (os error {})", ec.message(), ec.value())));
    // From here on, each failing return and an abandoned task remove the folder.
    UpdateFolderGuard guard(dir);
    // The maker's package name, ".exe" included, on Linux too: it only names the download in our own folder.
    // The service takes the file by path, checks its hash and signature and runs a copy under a name of its
    // own, so the suffix runs nothing, and every build keeps the one name users and support know.
    std::filesystem::path file =
        dir / fmt::format("Kavrel-{}-{}.exe", pending->version, package.partial ? "update" : "setup");

    auto options = update_http_client(*anchor, config, std::chrono::seconds(1800));
    // Waited for to the end (it writes the file), so it is stopped with the runtime's end instead.
    options.stop = runtime.ending();
    // The lambda borrows file, package, progress and options from the coroutine's frame, so the
    // await below must last until it has finished.
    auto fetch = [&, target = accepted->href()]() -> std::expected<std::string, std::string> {
        FileSink sink(file, package, progress);
        auto sent = http::get(target, options, sink);
        // The sink's own error comes first: when the sink refuses, the transfer may fail as well,
        // but with a less telling reason.
        if (sink.error()) return Fail(*sink.error());
        if (!sent) {
            std::string reason(http::error_text(sent.error()));
            // No status means the server was not reached or gave no answer; a 2xx status means the
            // body broke off. A failed transfer with another status falls through to the status
            // message below.
            if (!sink.head_seen()) return Fail(fmt::format("Không tải được {}: {}", package.kind, reason));
            if (sink.status() >= 200 && sink.status() <= 299)
                return Fail(fmt::format("Tải {} bị ngắt: {}", package.kind, reason));
        }
        if (sink.status() < 200 || sink.status() > 299)
            return Fail(fmt::format("Máy chủ trả mã HTTP {} khi tải {}", sink.status(), package.kind));
        return sink.finish();
    };
    auto hash = co_await runtime.blocking(std::move(fetch));
    if (!hash) co_return Fail(hash.error());

    // The hash is the one computed from the received bytes. For a patch the list of required files
    // goes into the check too, so that list cannot be altered without failing it.
    auto verified = package.partial
                        ? verify_patch_signature(config.update_key, config.app_id, pending->version, *hash,
                                                 package.required_files, package.signature)
                        : verify_package_signature(config.update_key, config.app_id, pending->version, *hash,
                                                   package.signature);
    if (!verified) co_return Fail(verified.error());
    guard.disarm();
    co_return DownloadedUpdate{
        file, pending->version, *hash, package.signature, package.required_files, package.partial};
}

}  // namespace kavrel::core::update
