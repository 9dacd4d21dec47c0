/*
 * Changes the exit IP by calling the link stored with the proxy, and looks up the address in use.
 * change_ip takes the rotation permit, checks that a connection is up and hands the link to
 * change_ip_via_link, which requests it, forgets the old address, waits and ends in current_ip.
 * Lookups and the record meet in core.conn: an address is written only if the generation is still
 * the one the lookup began with, and listeners are notified only when a status field really
 * changed.
 */
#include "kavrel/core/connect/ip_change.hpp"

#include <fmt/format.h>

#include <variant>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/service_watch.hpp"
#include "kavrel/core/connect/status.hpp"
#include "kavrel/core/rotate/rotation.hpp"
#include "kavrel/core/rotate/timer.hpp"
#include "kavrel/http/client.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/rt/timeout.hpp"
#include "kavrel/store/error.hpp"
#include "kavrel/url/url.hpp"

namespace kavrel::core {

namespace {

using LinkResult = std::expected<CurrentIp, std::string>;

std::unexpected<std::string> link_failure(std::string_view reason) {
    return std::unexpected(std::string(kIpChangeFailed) + std::string(reason));
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<std::uint16_t> effective_port(const url::Url& u) {
    return u.port ? u.port : default_port(u.scheme);
}

// Reads the answer's status and drops its body, stopping once 64 KiB have arrived.
class Drain : public http::Sink {
  public:
    bool head(long s, std::optional<std::uint64_t>) override {
        status = s;
        return true;
    }
    // Returning false ends the transfer early, which can make the request report an error. The
    // status from head is known by then, and change_ip_via_link goes by that.
    bool chunk(std::span<const char> bytes) override {
        read += bytes.size();
        return read < kLinkDrainBytes;
    }
    long status = 0;
    std::size_t read = 0;
};

struct LinkAnswer {
    std::expected<void, http::Error> sent;
    long status = 0;
};

// Blocks until the request is over, so it has to run outside the runtime's own threads. A status
// of 0 means no answer arrived.
LinkAnswer request_link(std::string link, http::Options options) {
    Drain drain;
    auto sent = http::get(link, options, drain);
    return LinkAnswer{std::move(sent), drain.status};
}

// Clears the recorded exit IP of the connection that is current now.
void forget_exit_ip(AppCore& core) {
    std::uint64_t generation = core.conn.lock()->generation;
    bool changed = false;
    {
        auto c = core.conn.lock();
        if (c->generation == generation) {
            StatusFields before = status_fields(*c);
            c->exit_ip.reset();
            changed = before != status_fields(*c);
        }
    }
    if (changed) notify_status(core);
}

}  // namespace

std::string current_ip_to_json(const CurrentIp& ip) {
    json::Writer w;
    w.begin_object();
    w.key("ip").string_or_null(ip.ip);
    w.key("countryCode").string_or_null(ip.country_code);
    w.key("country").string_or_null(ip.country);
    w.key("city").string_or_null(ip.city);
    w.key("org").string_or_null(ip.org);
    w.key("error").string_or_null(ip.error);
    w.end_object();
    return std::move(w).str();
}

// An empty result means there is no link to call, whether the row is gone or has none; an error
// means the store could not be read.
std::expected<std::optional<std::string>, std::string> ip_change_link_of(AppCore& core, std::int64_t id) {
    auto row = core.store.lock()->get(id);
    if (!row) return std::unexpected(store::to_text(row.error()));
    if (!*row) return std::optional<std::string>{};
    return (*row)->ip_change_link;
}

// Decides whether the request may go on to next. Host and port are compared with the first
// address, not the one before, so a chain can't drift away step by step. From six visited
// addresses on, it stops.
bool follows_link_redirect(const std::string& next, const std::vector<std::string>& visited) {
    if (visited.empty() || visited.size() >= 6) return false;
    auto from = url::parse(visited.front());
    auto to = url::parse(next);
    if (!from || !to) return false;
    if (from->hostname() != to->hostname()) return false;
    if (effective_port(*from) != effective_port(*to)) return false;
    return from->scheme == to->scheme || (from->scheme == "http" && to->scheme == "https");
}

rt::Task<LinkResult> change_ip_via_link(std::shared_ptr<AppCore> core, std::string link) {
    auto parsed = url::parse(link);
    if (!parsed || !parsed->host) co_return link_failure(kLinkInvalid);
    if (!core->platform.runtime) co_return link_failure(kLinkInternal);

    http::Options options;
    options.connect_timeout = core->config.ip_change_timeout;
    options.read_timeout = core->config.ip_change_timeout;
    options.total_timeout = core->config.ip_change_timeout;
    options.user_agent = std::string(kLinkUserAgent);
    options.headers = {"Cache-Control: no-cache"};
    options.ca_bundle = core->config.ca_bundle;
    options.redirect = follows_link_redirect;
    // The link and options are moved into the work, which may outlive this frame's locals; the
    // stop token lets a cancel reach the running request.
    auto work = [link = parsed->href(), options = std::move(options)](std::stop_token stop) mutable {
        options.stop = std::move(stop);
        return request_link(std::move(link), std::move(options));
    };
    auto requesting = core->platform.runtime->outside(std::move(work));
    LinkAnswer answer = co_await std::move(requesting);
    // A failure while reading the body is ignored once the answer's status is known.
    if (!answer.sent && answer.status == 0) co_return link_failure(http::error_text(answer.sent.error()));
    // A redirect status is left only when the redirect was not followed, so the change can't be
    // taken as done.
    if (answer.status >= 300 && answer.status <= 399) co_return link_failure(kLinkRedirected);
    if (answer.status < 200 || answer.status > 299)
        co_return link_failure(std::string(kLinkStatus) + std::to_string(answer.status));

    // Cleared before the wait, so that the status doesn't go on showing the old address while the
    // new one is being set up.
    forget_exit_ip(*core);
    auto waiting = rt::sleep_for(core->config.ip_change_wait);
    co_await std::move(waiting);
    auto looking = current_ip(core);
    co_return co_await std::move(looking);
}

// Needs the rotation permit and doesn't queue for it: a change or rotation already under way gives
// kRotationBusy. The permit is held to the end, the wait and the lookup included.
rt::Task<LinkResult> change_ip(std::shared_ptr<AppCore> core) {
    auto permit = try_rotation_permit(*core);
    if (!permit) co_return std::unexpected(std::string(kRotationBusy));
    Status st = build_status(*core);
    if (!st.proxy_id || (st.state != ConnState::Connected && st.state != ConnState::Reconnecting))
        co_return std::unexpected(std::string(kNotConnected));
    auto link = ip_change_link_of(*core, *st.proxy_id);
    if (!link) co_return std::unexpected(link.error());
    if (!*link) co_return std::unexpected(std::string(kNoIpLink));

    mark_rotating(*core);
    LinkResult result;
    // The rotating mark has to go on both ways out, or the status would show a change that never
    // ends; hence the catch that clears it and throws on.
    try {
        auto changing = change_ip_via_link(core, **link);
        result = co_await std::move(changing);
    } catch (...) {
        clear_rotating(*core);
        throw;
    }
    clear_rotating(*core);
    arm_rotation_timer(*core, result.has_value());
    co_return result;
}

// Looks up the exit address, through the mixed inbound if a local engine runs and without a local
// proxy otherwise. A failed lookup comes back in the answer's error field and leaves the recorded
// address alone.
rt::Task<CurrentIp> current_ip(std::shared_ptr<AppCore> core) {
    std::optional<asio::ip::tcp::endpoint> local;
    std::uint64_t generation;
    {
        auto c = core->conn.lock();
        if (const auto* engine = std::get_if<LocalEngine>(&c->engine))
            local = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), engine->mixed_port);
        generation = c->generation;
    }
    if (!core->platform.net) {
        CurrentIp none;
        none.error = std::string(kNoLookup);
        co_return none;
    }
    auto looking = core->platform.net->lookup_exit_ip(local);
    CurrentIp answer = co_await std::move(looking);
    if (!answer.ip) co_return answer;
    bool changed = false;
    {
        auto c = core->conn.lock();
        // The lookup takes time: if the connection was replaced meanwhile, the caller still gets
        // the answer, but it isn't recorded for the new connection.
        if (c->generation == generation) {
            StatusFields before = status_fields(*c);
            if (c->state == ConnState::Connected) c->exit_ip = answer.ip;
            changed = before != status_fields(*c);
        }
    }
    if (changed) notify_status(*core);
    co_return answer;
}

}  // namespace kavrel::core
