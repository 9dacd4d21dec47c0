/*
 * Keeps a small record of an accepted update on disk across the restart of the service, and
 * removes leftover installer copies. write_marker puts the JSON in a temporary file, syncs it and
 * renames it, so a reader sees the old marker or the complete new one. take_marker reads that file
 * back, deletes it before judging its content, and returns it only when it parses and is fresh, so
 * one marker leads to one relaunch at most. clean_copies works on the copies alone and does not
 * touch the marker.
 */
#include "kavrel/service_update/marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/platform/folder.hpp"
#include "kavrel/platform/write_file.hpp"
#include "kavrel/text/utf8.hpp"
#include "kavrel/update_sign/hash.hpp"

namespace kavrel::service_update {
namespace {

using platform::OwnedFd;

constexpr std::size_t kMaxMarkerBytes = 4096;
constexpr std::uint64_t kMaxAge = 600;
constexpr std::uint64_t kMaxAhead = 60;

std::error_code last_error() {
    return {errno, std::system_category()};
}

// Refuses a number that does not fit instead of cutting it: 4294967296 would otherwise become
// session 0.
std::optional<std::uint32_t> as_u32(const json::Value& v) {
    if (v.type != json::Type::Uint || v.uinteger > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(v.uinteger);
}

std::optional<std::uint64_t> as_u64(const json::Value& v) {
    if (v.type != json::Type::Uint) return std::nullopt;
    return v.uinteger;
}

std::optional<Marker> from_values(const json::Value& session, const json::Value& accepted_at,
                                  const json::Value& version) {
    auto s = as_u32(session);
    auto at = as_u64(accepted_at);
    if (!s || !at || !version.is_string()) return std::nullopt;
    return Marker{*s, *at, version.text};
}

}  // namespace

std::string marker_json(const Marker& marker) {
    json::Writer w;
    w.begin_object()
        .key("phien")
        .uinteger(marker.session)
        .key("luc")
        .uinteger(marker.accepted_at)
        .key("ban")
        .string(marker.version);
    w.end_object();
    return std::move(w).str();
}

std::optional<Marker> parse_marker(std::string_view text) {
    json::ParseOptions options;
    options.max_bytes = kMaxMarkerBytes;
    options.reject_duplicate_keys = true;
    auto value = json::parse(text, options);
    if (!value) return std::nullopt;
    if (value->is_array()) {
        // The array form has no keys, so position alone gives the meaning: session, time, version,
        // as in [3,1000,"1.2.0"].
        if (value->array.size() != 3) return std::nullopt;
        return from_values(value->array[0], value->array[1], value->array[2]);
    }
    if (!value->is_object() || value->object.size() != 3) return std::nullopt;
    const json::Value* session = value->find("phien");
    const json::Value* accepted_at = value->find("luc");
    const json::Value* version = value->find("ban");
    // Three members, each key found once and duplicates refused: exactly the three keys.
    if (!session || !accepted_at || !version) return std::nullopt;
    return from_values(*session, *accepted_at, *version);
}

std::expected<void, std::error_code> write_marker(const std::filesystem::path& folder, const Marker& marker) {
    const auto temp = folder / kMarkerTempName;
    const auto final_path = folder / kMarkerName;
    const std::string text = marker_json(marker);
    ::unlink(temp.c_str());
    // O_EXCL fails if the name exists, which is why a leftover of an interrupted write is unlinked
    // first. Together they ensure that the text goes into a newly created file, readable by its
    // owner only.
    OwnedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto w = platform::write_all(fd.get(), text); !w)
        return std::unexpected(std::error_code(w.error(), std::system_category()));
    // The content has to be on disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file. An error return here leaves the temporary file for the
    // next write_marker or take_marker to delete.
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    // The close is done by hand because it can report a late write error; release gives up
    // ownership so that the destructor does not close the descriptor again.
    if (::close(fd.release()) != 0) return std::unexpected(last_error());
    if (::rename(temp.c_str(), final_path.c_str()) != 0) {
        // Saved before the unlink, which can overwrite errno.
        auto error = last_error();
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    return {};
}

std::optional<Marker> take_marker(const std::filesystem::path& folder, std::uint64_t now) {
    const auto final_path = folder / kMarkerName;
    std::optional<Marker> marker;
    {
        // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe; the S_ISREG
        // test then refuses it.
        OwnedFd fd(::open(final_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= kMaxMarkerBytes) {
            std::string text(kMaxMarkerBytes, '\0');
            std::size_t got = 0;
            bool failed = false;
            // A read may return fewer bytes than asked for, so it repeats until end of file, an
            // error or a full buffer. The resize afterwards drops the unused zero bytes, which
            // would not be valid JSON.
            while (got < text.size()) {
                ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) failed = true;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(got);
            if (!failed) marker = parse_marker(text);
        }
    }
    // Consumed whatever it held.
    ::unlink(final_path.c_str());
    ::unlink((folder / kMarkerTempName).c_str());
    if (!marker || marker->session == 0 || marker->accepted_at > now + kMaxAhead) return std::nullopt;
    // A marker up to 60 s ahead counts as age 0, since the unsigned subtraction would wrap. With
    // now at 10000, times from 9400 to 10060 pass; 9399 gives age 601 and is refused.
    std::uint64_t age = now > marker->accepted_at ? now - marker->accepted_at : 0;
    if (age > kMaxAge) return std::nullopt;
    return marker;
}

void clean_copies(const std::filesystem::path& folder) {
    OwnedFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return;
    auto names = platform::folder_names(dir_fd.get());
    if (!names) return;
    for (const auto& name : *names) {
        if (!name.starts_with(kCopyPrefix) || !text::valid_utf8(name)) continue;
        struct stat st {};
        // The check and the unlink both go through dir_fd, so they act on the folder that was
        // opened even if its path is renamed in between.
        if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
        ::unlinkat(dir_fd.get(), name.c_str(), 0);
    }
}

}  // namespace kavrel::service_update
