#include "kavrel/core/connect/traffic.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "kavrel/core/app_core.hpp"
#include "kavrel/core/connect/ip_lookup.hpp"
#include "kavrel/json/parse.hpp"
#include "kavrel/json/writer.hpp"

namespace kavrel::core {

namespace {

constexpr auto kMinSampleGap = std::chrono::milliseconds(200);

// Converting a double that does not fit an integer type is undefined in C++, so both ends are
// tested first. The upper bound is 2^64 itself, because the largest uint64 has no exact double.
std::uint64_t to_rate(double r) {
    if (!(r > 0)) return 0;  // negative or not a number
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

std::uint64_t total_of(const json::Value& doc, std::string_view key) {
    const json::Value* v = doc.is_object() ? doc.find(key) : nullptr;
    return v && v->type == json::Type::Uint ? v->uinteger : 0;
}

Traffic answer_of(const TrafficState& s) {
    return Traffic{s.up_rate, s.down_rate, s.up_total, s.down_total};
}

struct Endpoint {
    std::uint16_t port = 0;
    std::string secret;
};

std::optional<Endpoint> clash_endpoint(AppCore& core) {
    auto c = core.conn.lock();
    if (c->state != ConnState::Connected && c->state != ConnState::Reconnecting) return std::nullopt;
    if (const auto* local = std::get_if<LocalEngine>(&c->engine))
        return Endpoint{local->clash_port, local->clash_secret};
    if (const auto* service = std::get_if<ServiceEngine>(&c->engine); service && service->clash_api)
        return Endpoint{service->clash_api->port, service->clash_api->secret};
    return std::nullopt;
}

// The totals the engine reports, or none when the reading failed.
std::optional<std::pair<std::uint64_t, std::uint64_t>> read_totals(const CoreConfig& config,
                                                                   const Endpoint& at, std::stop_token stop) {
    http::Options options = ip_lookup_options(config, std::nullopt, std::chrono::seconds(2));
    options.stop = std::move(stop);
    options.headers = {"Authorization: Bearer " + at.secret};
    http::CappedBody body(kTrafficBodyLimit);
    auto sent = http::get("http://127.0.0.1:" + std::to_string(at.port) + "/connections", options, body);
    // Refused before parsing: an error answer that happens to be a JSON object would otherwise
    // read as totals of 0.
    if (!sent || body.over_limit || body.status < 200 || body.status > 299) return std::nullopt;
    return read_traffic_totals(body.body);
}

}  // namespace

// The caller holds the lock that guards s. With 1,000,000 bytes up at the last reading and
// 1,500,000 two seconds later, the rate is 500,000 / 2 = 250,000. The first reading has no base,
// so it gives totals with a rate of 0.
Traffic take_traffic_sample(TrafficState& s, std::chrono::steady_clock::time_point now, std::uint64_t up,
                            std::uint64_t down) {
    // The base stays untouched here, so frequent polling still reaches the gap: after a reading at
    // 0 ms, a call at 150 ms repeats the old answer and one at 250 ms measures over the full 250
    // ms.
    if (s.read_at && (now < *s.read_at || now - *s.read_at < kMinSampleGap)) return answer_of(s);
    std::uint64_t up_rate = 0, down_rate = 0;
    // A counter that fell has started anew, and the unsigned subtraction would wrap to a huge
    // number. Both rates are then 0 and the new totals become the base.
    if (s.read_at && up >= s.up_total && down >= s.down_total) {
        double seconds = std::chrono::duration<double>(now - *s.read_at).count();
        up_rate = to_rate(static_cast<double>(up - s.up_total) / seconds);
        down_rate = to_rate(static_cast<double>(down - s.down_total) / seconds);
    }
    s = TrafficState{now, up, down, up_rate, down_rate};
    return answer_of(s);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> read_traffic_totals(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc) return std::nullopt;
    return std::pair{total_of(*doc, "uploadTotal"), total_of(*doc, "downloadTotal")};
}

rt::Task<Traffic> get_traffic(std::shared_ptr<AppCore> core, rt::Runtime& runtime) {
    auto at = clash_endpoint(*core);
    if (!at) {
        *core->traffic.lock() = TrafficState{};
        co_return Traffic{};
    }
    // The work owns copies of the config and the endpoint, so it touches nothing of the core while
    // it runs.
    auto work = [config = core->config, at = std::move(*at)](std::stop_token stop) {
        return read_totals(config, at, std::move(stop));
    };
    auto reading = runtime.outside(std::move(work));
    auto totals = co_await std::move(reading);
    auto s = core->traffic.lock();
    // A failed reading is not reported: no rate, the last totals.
    if (!totals) co_return Traffic{0, 0, s->up_total, s->down_total};
    co_return take_traffic_sample(*s, std::chrono::steady_clock::now(), totals->first, totals->second);
}

std::string traffic_to_json(const Traffic& t) {
    json::Writer w;
    w.begin_object();
    w.key("upBps").uinteger(t.up_bps);
    w.key("downBps").uinteger(t.down_bps);
    w.key("upTotal").uinteger(t.up_total);
    w.key("downTotal").uinteger(t.down_total);
    w.end_object();
    return std::move(w).str();
}

}  // namespace kavrel::core
