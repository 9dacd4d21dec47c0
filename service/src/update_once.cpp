/*
 * Installs one update from command-line arguments, for a process already raised to root by pkexec.
 * The arguments become an update request and PKEXEC_UID becomes the requesting user's credentials;
 * both go to the installer from make_update_installer, which skips the start-up work. Checks run
 * from arguments to root rights to requester, and the folders are secured only after all three
 * pass.
 */
#include "update_once.hpp"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "log.hpp"
#include "paths.hpp"
#include "update_module.hpp"

namespace kavrel::service {

std::expected<ipc::UpdateRequest, std::string> parse_update_args(const std::vector<std::string>& args) {
    const auto bad = std::unexpected(std::string(kOnceBadArgs));
    // Five arguments are required; those after them are optional NAME=SHA256 pairs.
    if (args.size() < 5) return bad;
    ipc::UpdateRequest request{args[0], args[1], args[2], args[3], ipc::UpdateKind::Full, {}};
    if (args[4] == "partial")
        request.kind = ipc::UpdateKind::Partial;
    else if (args[4] != "full")
        return bad;
    for (std::size_t i = 5; i < args.size(); ++i) {
        auto eq = args[i].find('=');
        if (eq == std::string::npos) return bad;
        // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c".
        request.required_files.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    }
    return request;
}

std::expected<platform::PeerCred, std::string> elevated_requester(const char* pkexec_uid) {
    std::string_view text = pkexec_uid ? pkexec_uid : "";
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // The whole text must be a number: "1000x" stops before its end and is refused like an empty
    // value.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::unexpected(std::string(kOnceNoUser));
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the uid has no entry, so both are checked.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::unexpected(fmt::format(fmt::runtime(kOnceUnknownUser), uid));
    return platform::PeerCred{::getpid(), uid, pw.pw_gid, platform::session_of(::getpid())};
}

int install_update_once(const std::vector<std::string>& args, const std::filesystem::path& state_root,
                        const std::string& verify_key) {
    auto refuse = [](std::string_view text, int code) {
        fmt::print(stderr, "{}\n", text);
        return code;
    };
    auto request = parse_update_args(args);
    // Checked before the root test, so bad use gives 2 for an ordinary user too.
    if (!request) return refuse(request.error(), 2);
    if (::geteuid() != 0) return refuse(kOnceNotRoot, 1);
    auto requester = elevated_requester(std::getenv("PKEXEC_UID"));
    if (!requester) return refuse(requester.error(), 1);

    auto paths = Paths::resolve(state_root);
    if (!paths) return refuse(fmt::format("Không xác định được đường dẫn: {}", paths.error()), 1);
    // Only the two folders the installer needs: the running service's own folder is not touched.
    for (const auto& dir : {state_root, paths->update_dir})
        if (auto ready = secure_dir(dir); !ready) return refuse(ready.error(), 1);

    Log log;
    auto config = service_update::UpdateConfig::make(paths->update_dir, paths->install_dir);
    config.verify_key = verify_key;
    auto reply = make_update_installer(*paths, log, std::move(config))->install(*request, *requester);
    if (auto* error = std::get_if<ipc::response::Error>(&reply)) return refuse(error->message, 1);
    fmt::print("{}\n", kOnceStarted);
    return 0;
}

}  // namespace kavrel::service
