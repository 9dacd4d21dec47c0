/*
 * Carries out an update order: it checks the order's fields and signature, copies the installer
 * into the update folder while hashing it, and starts that copy. The public entry turns the
 * outcome of one private run into a response, and the steps in between hand errors back as text.
 * Orders may copy side by side, but the locked installation state lets one at a time go on to
 * install. The copy is deleted on failure and stays once the installer has been started.
 */
#include "kavrel/service_update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "kavrel/platform/write_file.hpp"
#include "kavrel/service_update/marker.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/update_sign/signature.hpp"
#include "kavrel/update_sign/version.hpp"

namespace kavrel::service_update {
namespace {

using platform::OwnedFd;

// 256 KiB for each read, held on the heap by copy_in.
constexpr std::size_t kBufferSize = 262144;

std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// Deletes the file it holds when dropped, unless disarmed.
class Remove {
  public:
    explicit Remove(std::filesystem::path path) : path_(std::move(path)) {}
    ~Remove() {
        if (path_) ::unlink(path_->c_str());
    }
    // Not copyable, since two holders of one path would both delete it.
    Remove(const Remove&) = delete;
    Remove& operator=(const Remove&) = delete;
    void disarm() { path_.reset(); }

  private:
    std::optional<std::filesystem::path> path_;
};

// An installation under way, or an installer started less than kBusySeconds ago.
bool busy_at(bool under_way, std::optional<std::uint64_t> last_start, std::uint64_t now) {
    if (under_way) return true;
    // A start time ahead of the clock counts as 0 seconds ago, as after the clock was set back.
    // With a last start of 1000 and now at 990, a plain subtraction would wrap to a huge number
    // and look long past.
    return last_start && (now > *last_start ? now - *last_start : 0) < kBusySeconds;
}

}  // namespace

std::expected<std::filesystem::path, std::string> check_source_path(std::string_view file) {
    // A path such as "//host/share" would pass the next test, because it also begins with a slash,
    // so it is refused here.
    if (file.size() >= 2 && (file.starts_with("//") || file.starts_with("\\\\"))) return fail(msg::kBadPath);
    if (!file.starts_with('/')) return fail(msg::kBadPath);
    std::string_view rest = file;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        // Whole components are compared: "/a/../b" yields "", "a", ".." and is refused, while
        // "/a/..b" passes.
        if (rest.substr(0, slash) == "..") return fail(msg::kBadPath);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::filesystem::path(file);
}

std::expected<update_sign::RequiredFiles, std::string> Updater::requires_list(
    const ipc::UpdateRequest& request) const {
    update_sign::RequiredFiles files;
    for (const auto& [name, sha256] : request.required_files) files[name] = sha256;
    // A full order must name no required files; the empty map then makes install_copy skip its
    // file check.
    if (request.kind == ipc::UpdateKind::Full) {
        if (!request.required_files.empty()) return fail(msg::kBadRequires);
        return files;
    }
    // Repeated names fall onto one map key, so the sizes reveal them: three entries with one
    // repeat give 2 against 3. A partial order needs 1 to 10 distinct names.
    if (files.size() != request.required_files.size() || files.empty() || files.size() > 10)
        return fail(msg::kBadRequires);
    // The names are checked here because install_copy later joins them to the install folder and
    // opens the result.
    for (const auto& [name, sha256] : files)
        if (!update_sign::is_required_name(name) || !update_sign::is_sha256_hex(sha256))
            return fail(msg::kBadRequires);
    return files;
}

std::expected<OwnedFd, std::string> Updater::open_source(const std::filesystem::path& source,
                                                         const platform::PeerCred& client) {
    auto opened = system_.open_source(source, client);
    if (!opened) return fail(msg::kUnreadable);
    OwnedFd in = std::move(*opened);
    struct stat st {};
    // Type and size are read from the open descriptor, not the path, so they describe the very
    // file that copy_in reads.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(msg::kUnreadable);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxInstallerBytes) return fail(msg::kTooLarge);
    return in;
}

std::expected<Copy, std::string> Updater::copy_in(const std::filesystem::path& source,
                                                  const platform::PeerCred& client) {
    auto opened = open_source(source, client);
    if (!opened) return std::unexpected(opened.error());
    OwnedFd in = std::move(*opened);

    // The counter keeps names apart when one process makes two copies within a second: they differ
    // in the last part, such as 0 and 1.
    std::uint64_t n = copy_counter_.fetch_add(1);
    auto name = fmt::format("{}{}-{}-{}", kCopyPrefix, system_.now_unix(), ::getpid(), n);
    auto path = config_.update_dir / name;
    // Only root may read, write or run the copy; it never replaces an existing file.
    OwnedFd out(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (!out.valid()) return fail(msg::kCopyFailed);
    // Armed only after O_EXCL has created the file, so a failed open deletes nothing. From here an
    // early return removes the partial copy.
    Remove remove(path);

    std::vector<std::uint8_t> buffer(kBufferSize);
    update_sign::Sha256 hash;
    std::uint64_t total = 0;
    while (true) {
        ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(msg::kUnreadable);
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // The size seen at opening can be outdated if the file grows, so the bytes read are
        // counted as well, before they are written.
        if (total > kMaxInstallerBytes) return fail(msg::kTooLarge);
        // Hashes the same buffer that is written out, so the result stands for the copy even if
        // the source changes later.
        hash.update({buffer.data(), static_cast<std::size_t>(got)});
        if (!platform::write_all(
                out.get(), {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got)}))
            return fail(msg::kCopyFailed);
    }
    // Not synced yet: only a copy that passed its checks is worth writing through to the disk.
    if (::close(out.release()) != 0) return fail(msg::kCopyFailed);
    // From here the caller owns the file and must delete it when it is no longer wanted. The
    // writing descriptor is closed by now, which matters because Linux refuses to run a file that
    // is open for writing.
    remove.disarm();
    return Copy{path, hash.finish()};
}

std::expected<void, std::string> Updater::run(const ipc::UpdateRequest& request,
                                              std::optional<std::uint32_t> session,
                                              const platform::PeerCred& client) {
    if (auto limits = request.check_limits(); !limits) return std::unexpected(limits.error());
    if (!session || *session == 0) return fail(msg::kNoSession);
    // The text must be a well-formed version before it is compared with the installed one; an
    // equal version is not newer and is refused.
    if (!update_sign::is_version(request.version) ||
        !update_sign::is_newer(request.version, config_.installed_version))
        return std::unexpected(fmt::format(fmt::runtime(msg::kNotNewer), config_.installed_version));
    if (!update_sign::is_sha256_hex(request.sha256)) return fail(msg::kBadSha256);
    auto signature = update_sign::decode_signature(request.signature);
    if (!signature) return fail(msg::kBadSignatureText);
    auto files = requires_list(request);
    if (!files) return std::unexpected(files.error());
    auto source = check_source_path(request.file);
    if (!source) return std::unexpected(source.error());
    {
        // A look only: nothing is held beyond it.
        auto installs = installs_.lock();
        // Spares a copy that could not be used now. The answer may be outdated by the time the
        // copy is done, so the binding test comes again afterwards.
        if (busy_at(installs->under_way, installs->last_start, system_.now_unix())) return fail(msg::kBusy);
    }

    // The signature covers the hash the order names, so it is checked from the order alone: an order that no
    // file could make genuine is refused before the service opens that file as the client (a process of its
    // own each time). The copy's hash, taken while it streams in, must then be the signed one.
    const std::string message = request.kind == ipc::UpdateKind::Partial
                                    ? update_sign::patch_message(request.version, request.sha256, *files)
                                    : update_sign::signed_message(request.version, request.sha256);
    // For a partial order the message is also built from the required files, so the check depends
    // on their names and hashes too.
    if (auto outcome = update_sign::verify(config_.verify_key, message, *signature);
        outcome != update_sign::VerifyOutcome::Valid)
        return fail(outcome == update_sign::VerifyOutcome::BadKey ? msg::kBadKey : msg::kNotGenuine);

    // Until its copy matches, the order is not accepted and keeps nobody waiting: copies of genuine orders
    // may stream in side by side, each under its own name.
    auto copy = copy_in(*source, client);
    if (!copy) return std::unexpected(copy.error());
    // copy_in has given up its own guard, so this one takes over until the installer has started.
    Remove remove(copy->path);
    if (copy->sha256 != request.sha256) return fail(msg::kHashMismatch);

    // Accepted: one installation at a time from here.
    const std::uint64_t now = system_.now_unix();
    {
        // Test and set happen under one lock, so when two genuine orders finish copying together,
        // one gets through and the other is told busy.
        auto installs = installs_.lock();
        if (busy_at(installs->under_way, installs->last_start, now)) return fail(msg::kBusy);
        installs->under_way = true;
    }
    // Clears the flag on every way out of run, which would otherwise refuse all later orders as
    // busy. The last start changes only if an installer was started, so a failed attempt does not
    // hold up the next order.
    struct EndInstall {
        Updater& updater;
        std::optional<std::uint64_t> started;
        ~EndInstall() {
            auto installs = updater.installs_.lock();
            installs->under_way = false;
            if (started) installs->last_start = started;
        }
    } end{*this, std::nullopt};
    auto installed = install_copy(request, *session, *files, copy->path, now);
    if (!installed) return installed;
    // The installer runs from this file, so the guard is dropped only once the launch has
    // succeeded.
    remove.disarm();
    end.started = now;
    return {};
}

std::expected<void, std::string> Updater::install_copy(const ipc::UpdateRequest& request,
                                                       std::uint32_t session,
                                                       const update_sign::RequiredFiles& files,
                                                       const std::filesystem::path& copy, std::uint64_t now) {
    // Each named file must be installed already with exactly the hash in the order; a missing or
    // different one ends the order before anything is written.
    for (const auto& [name, sha256] : files) {
        OwnedFd fd(::open((config_.install_dir / name).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return fail(msg::kFilesMismatch);
        auto hash = update_sign::sha256_reader(std::move(fd));
        if (!hash || *hash != sha256) return fail(msg::kFilesMismatch);
    }

    // fsync writes out the file's data whichever descriptor it is called on. This one is read-only
    // because it stays open during the launch, and a descriptor open for writing would make Linux
    // refuse to run the copy.
    OwnedFd synced(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!synced.valid() || ::fsync(synced.get()) != 0) return fail(msg::kCopyFailed);

    // Written before the launch, because nothing writes it once the installer is running.
    if (!write_marker(config_.update_dir, Marker{session, now, request.version}))
        return fail(msg::kMarkerFailed);

    // A failed launch takes the marker back, so that it does not announce an installation that did
    // not begin.
    if (auto launched = system_.launch_installer(copy, config_.update_dir); !launched) {
        ::unlink((config_.update_dir / kMarkerName).c_str());
        return std::unexpected(launched.error());
    }
    return {};
}

ipc::Response Updater::install(const ipc::UpdateRequest& request, std::optional<std::uint32_t> session,
                               const platform::PeerCred& client) {
    auto result = run(request, session, client);
    if (result) return ipc::response::UpdateStarted{};
    return ipc::response::Error{result.error()};
}

}  // namespace kavrel::service_update
