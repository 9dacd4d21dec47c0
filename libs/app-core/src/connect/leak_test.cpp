/*
 * Compares where traffic really leaves with where the proxy should send it, and reports the
 * differences as verdicts and notes. leak_test gathers the inputs: a status and settings snapshot,
 * two network lookups and the exit address stored for the proxy. build_leak_report then decides
 * from those values alone, without touching the core, and leak_report_to_json writes the result.
 */
#include "kavrel/core/connect/leak_test.hpp"

#include <variant>

#include "kavrel/core/app_core.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/store/error.hpp"

namespace kavrel::core {

namespace {

// Gives the exit address saved by the proxy's last stored check, or nothing when there is no id,
// the read fails, the row is gone or it holds no check.
std::optional<std::string> checked_exit_ip(AppCore& core, std::optional<std::int64_t> id) {
    if (!id) return std::nullopt;
    auto row = core.store.lock()->get(*id);
    if (!row || !*row || !(*row)->check) return std::nullopt;
    return (*row)->check->exit_ip;
}

}  // namespace

LeakReport build_leak_report(const Status& status, const Settings& settings, const CurrentIp& exit,
                             const std::optional<std::string>& ipv6,
                             const std::optional<std::string>& expected) {
    LeakReport r;
    r.exit_ip = exit.ip;
    r.expected_ip = expected;
    r.ipv6_address = ipv6;
    bool up = status.state == ConnState::Connected || status.state == ConnState::Reconnecting;
    // Without a connection the addresses are still reported, but no verdict is drawn from them.
    if (!up) {
        r.notes = {std::string(kNoteNotConnected), std::string(kNoteWebRtc)};
        return r;
    }
    bool tun = status.mode == ConnMode::Tun;
    if (r.exit_ip && r.expected_ip) r.ip_matches_proxy = *r.exit_ip == *r.expected_ip;
    // Under Allow the verdict stays unset, because an IPv6 address seen outside is then no leak.
    if (settings.ipv6 != Ipv6Choice::Allow) r.ipv6_leak = ipv6.has_value();
    r.dns_via_proxy = tun;
    if (exit.error) r.notes.push_back(*exit.error);
    // An unset verdict equals neither false nor true, so an unknown match adds neither the
    // mismatch nor the match note.
    if (r.ip_matches_proxy == false) r.notes.emplace_back(kNoteMismatch);
    if (!r.ip_matches_proxy && !r.expected_ip) r.notes.emplace_back(kNoteExpectedUnknown);
    if (r.ip_matches_proxy == true) r.notes.emplace_back(kNoteMatch);
    if (r.ipv6_leak == true) r.notes.emplace_back(kNoteIpv6Leak);
    if (!tun) r.notes.emplace_back(kNoteSystemProxy);
    if (tun && !settings.kill_switch) r.notes.emplace_back(kNoteKillSwitchOff);
    r.notes.emplace_back(kNoteWebRtc);
    return r;
}

rt::Task<LeakReport> leak_test(std::shared_ptr<AppCore> core) {
    using namespace asio::experimental::awaitable_operators;
    Status status = build_status(*core);
    Settings settings = core->settings_snapshot();
    std::optional<asio::ip::tcp::endpoint> local;
    {
        // Scoped so that the lock is released before the first co_await. Only a local engine has a
        // port here; otherwise the lookup gets no endpoint.
        auto c = core->conn.lock();
        if (const auto* engine = std::get_if<LocalEngine>(&c->engine))
            local = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), engine->mixed_port);
    }
    CurrentIp exit;
    std::optional<std::string> ipv6;
    if (core->platform.net) {
        // Runs both lookups at once, so the wait lasts as long as the slower one, not their sum.
        auto both = core->platform.net->lookup_exit_ip(local) && core->platform.net->public_ip();
        std::tie(exit, ipv6) = co_await std::move(both);
    } else {
        exit.error = std::string(kNoLookup);
    }
    auto expected = checked_exit_ip(*core, status.proxy_id);
    co_return build_leak_report(status, settings, exit, ipv6, expected);
}

// Unset verdicts are written as null, which readers must keep apart from false.
std::string leak_report_to_json(const LeakReport& r) {
    json::Writer w;
    w.begin_object();
    w.key("exitIp").string_or_null(r.exit_ip);
    w.key("expectedIp").string_or_null(r.expected_ip);
    w.key("ipMatchesProxy").boolean_or_null(r.ip_matches_proxy);
    w.key("ipv6Leak").boolean_or_null(r.ipv6_leak);
    w.key("ipv6Address").string_or_null(r.ipv6_address);
    w.key("dnsViaProxy").boolean(r.dns_via_proxy);
    w.key("notes").begin_array();
    for (const auto& n : r.notes) w.string(n);
    w.end_array();
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
