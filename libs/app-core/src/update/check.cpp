/*
 * Asks the update feed for its manifest, checks it and reports what is on offer. A result worth
 * installing is kept in core.update as the pending update, which the download step picks up later.
 * When the manifest offers a patch, the installed files are hashed to see whether it fits, and the
 * full package is used if it does not. Those hashes are cached in core.update under the same lock,
 * keyed by path and valid while size and modification time stay the same.
 */
#include "kavrel/core/update/check.hpp"

#include <fcntl.h>

#include <chrono>
#include <system_error>

#include "http.hpp"
#include "kavrel/core/app_core.hpp"
#include "kavrel/core/update/manifest.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/text/trim.hpp"
#include "kavrel/update_sign/hash.hpp"
#include "kavrel/update_sign/version.hpp"

namespace kavrel::core {

// Each key is written on every call, with null for an absent optional, so a reader can tell "no
// value" from a missing key.
std::string UpdateInfo::to_json() const {
    json::Writer w;
    w.begin_object();
    w.key("available").boolean(available);
    w.key("current").string(current);
    w.key("latest").string_or_null(latest);
    w.key("notes").string_or_null(notes);
    w.key("size").uinteger_or_null(size);
    w.key("partial").boolean(partial);
    w.key("fullSize").uinteger_or_null(full_size);
    w.key("error").string_or_null(error);
    w.key("checkedAt").uinteger(checked_at);
    w.end_object();
    return std::move(w).str();
}

namespace update {

namespace {

std::uint64_t now_seconds() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives a negative count, which would wrap to a huge number when made
    // unsigned; it becomes 0 instead.
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

struct Outcome {
    UpdateInfo info;
    std::optional<PendingUpdate> pending;
};

// The empty pending value matters: check_for_update stores it, so a failed check also drops
// whatever an earlier check had found.
Outcome failed(UpdateInfo info, std::string message) {
    info.error = std::move(message);
    return Outcome{std::move(info), std::nullopt};
}

// Each test ends the check at the first failure, and info gets its new values only after the last
// one that can fail. A failed outcome therefore carries the caller's info plus an error, with no
// half-filled version or size.
rt::Task<Outcome> run_check(AppCore& core, rt::Runtime& runtime, UpdateInfo info) {
    const CoreConfig& config = core.config;
    auto anchor = url::parse(config.update_url);
    // The feed is only ever asked over https: a plain address would let anyone on the way answer.
    if (!anchor || anchor->scheme != "https") co_return failed(std::move(info), std::string(kBadFeedUrl));
    auto options = update_http_client(*anchor, config, std::chrono::seconds(15));

    // The address and the options are captured by value, so the request does not lean on this
    // coroutine's locals while it runs. The stop token it is given goes into its own copy of the
    // options.
    auto exchange = [feed = anchor->href(), options](std::stop_token stop) mutable {
        options.stop = std::move(stop);
        http::CappedBody body(kFeedBodyLimit);
        auto sent = http::get(feed, options, body);
        return std::make_pair(std::move(sent), std::move(body));
    };
    auto asking = runtime.outside(std::move(exchange));
    auto [sent, body] = co_await std::move(asking);
    // Status 0 means no answer arrived, so the transport error is the whole story. If a status did
    // arrive, the tests below can give a more exact message, and an oversized body is left to them
    // as well.
    if (!sent && !body.over_limit) {
        std::string reason(http::error_text(sent.error()));
        if (body.status == 0) co_return failed(std::move(info), "Không hỏi được máy chủ cập nhật: " + reason);
    }
    if (body.status == 429)
        co_return failed(std::move(info), "Máy chủ cập nhật đang bận (hỏi quá nhiều lần), hãy thử lại sau");
    if (body.status == 404)
        co_return failed(std::move(info), "Chưa có bản phát hành công khai trên máy chủ cập nhật");
    // The status is judged before the transfer error, so a 404 whose body broke off is still
    // reported as a 404.
    if (body.status != 200)
        co_return failed(std::move(info), "Máy chủ cập nhật trả mã HTTP " + std::to_string(body.status));
    if (!sent) {
        std::string reason = body.over_limit ? "trả về quá lớn" : std::string(http::error_text(sent.error()));
        co_return failed(std::move(info), "Không đọc được trả lời của máy chủ cập nhật: " + reason);
    }

    auto manifest = read_manifest(body.body);
    if (!manifest) co_return failed(std::move(info), manifest.error());
    const Manifest& m = *manifest;
    // The manifest must be for this app, with a version that parses, a SHA-256 in hex and a size
    // from 1 to kMaxPackageSize.
    if (m.app != config.app_id || !update_sign::is_version(m.version) ||
        !update_sign::version_parts(m.version) || m.file.size < 1 || m.file.size > kMaxPackageSize ||
        !update_sign::is_sha256_hex(m.file.sha256))
        co_return failed(std::move(info), std::string(kOdd));
    auto signature = update_sign::decode_signature(m.file.signature);
    if (!signature) co_return failed(std::move(info), std::string(kOdd));
    auto download = check_download_url(m.file.url, *anchor, config.app_id, m.version, false);
    if (!download) co_return failed(std::move(info), download.error());
    // The app id and version go into this check along with the hash, so a signature made for one
    // release does not fit a manifest that names another.
    auto verified =
        verify_package_signature(config.update_key, config.app_id, m.version, m.file.sha256, *signature);
    if (!verified) co_return failed(std::move(info), verified.error());

    std::optional<VerifiedPatch> patch;
    // A patch that fails its checks is no error: the optional stays empty and the full package is
    // offered.
    if (m.patch) patch = check_manifest_patch(*m.patch, *anchor, m.version, config.update_key, config.app_id);
    auto notes = text::trim_to_chars(m.notes, kNotesLimit);
    bool available = update_sign::is_newer(m.version, info.current);
    // The order of the tests spares reading the installed files when nothing is newer. A patch is
    // dropped if one of the files it builds on differs from the hash it requires.
    if (patch && (!available || !co_await hash_install_files(core, runtime, patch->required_files)))
        patch.reset();

    info.available = available;
    info.latest = m.version;
    info.notes = notes;
    info.partial = patch.has_value();
    // size is what will be fetched and full_size is the whole package: a patch of 8 MB for a
    // package of 90 MB gives 8 and 90, and without a patch both are 90.
    info.size = patch ? patch->size : m.file.size;
    info.full_size = m.file.size;
    Outcome out{std::move(info), std::nullopt};
    // info was moved into out just above, so the pending update is built from the manifest and the
    // locals instead.
    if (available)
        out.pending = PendingUpdate{m.version, std::move(*download), m.file.size, m.file.sha256, *signature,
                                    notes,     std::move(patch)};
    co_return out;
}

}  // namespace

rt::Task<UpdateInfo> check_for_update(AppCore& core, rt::Runtime& runtime) {
    UpdateInfo info;
    info.current = core.config.version;
    info.checked_at = now_seconds();
    Outcome out = co_await run_check(core, runtime, std::move(info));
    // This replaces the earlier find whatever the outcome, so an up-to-date answer clears it too.
    core.update.lock()->pending = std::move(out.pending);
    co_return std::move(out.info);
}

std::optional<std::string> sha256_file(const std::filesystem::path& path) {
    // O_NOCTTY keeps a terminal device at this path from becoming the process's controlling
    // terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    auto hash = update_sign::sha256_reader(platform::OwnedFd(fd));
    if (!hash) return std::nullopt;
    return *hash;
}

// True when each listed file exists as a regular file in the install folder with the expected
// hash; the first mismatch ends the search. An empty list is true, but an unset install folder is
// false even then.
rt::Task<bool> hash_install_files(AppCore& core, rt::Runtime& runtime, update_sign::RequiredFiles files) {
    const std::filesystem::path& folder = core.config.install_dir;
    if (folder.empty()) co_return false;
    for (const auto& [name, expected] : files) {
        // This must come before the join, because joining an absolute name with a path drops the
        // folder altogether.
        if (!update_sign::is_required_name(name)) co_return false;
        std::filesystem::path path = folder / name;
        // Used before and after hashing, with the hash field left empty. It follows links, so a
        // link to a regular file counts as one.
        auto stat = [path] {
            std::error_code ec;
            auto status = std::filesystem::status(path, ec);
            std::optional<FileHash> meta;
            if (ec || !std::filesystem::is_regular_file(status)) return meta;
            auto size = std::filesystem::file_size(path, ec);
            if (ec) return meta;
            auto modified = std::filesystem::last_write_time(path, ec);
            if (ec) return meta;
            meta = FileHash{size, modified, {}};
            return meta;
        };
        auto before = co_await runtime.blocking(stat);
        if (!before || before->size > kMaxPackageSize) co_return false;
        std::optional<std::string> hash;
        {
            // The block releases the lock before the awaits below, so it is not held while a file
            // is read.
            auto update = core.update.lock();
            auto it = update->file_hashes.find(path);
            if (it != update->file_hashes.end() && it->second.size == before->size &&
                it->second.modified == before->modified)
                hash = it->second.sha256;
        }
        if (!hash) {
            auto read = [path] { return sha256_file(path); };
            hash = co_await runtime.blocking(std::move(read));
            if (!hash) co_return false;
            auto after = co_await runtime.blocking(stat);
            // The hash is cached only if size and time are the same on both sides of the read.
            // Otherwise a hash of old content could be stored for a file that changed midway. The
            // result is still used for this one comparison.
            if (after && after->size == before->size && after->modified == before->modified)
                core.update.lock()->file_hashes[path] = FileHash{before->size, before->modified, *hash};
        }
        if (*hash != expected) co_return false;
    }
    co_return true;
}

}  // namespace update
}  // namespace kavrel::core
