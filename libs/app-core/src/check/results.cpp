// One probe's result: raced against cancellation, turned into an item, stored and reported.
#include <chrono>

#include "kavrel/core/check/check.hpp"
#include "kavrel/redact/redact.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::core {
namespace {

// The hash ties the result to the proxy that was probed: if the row was edited meanwhile, no row
// matches and the old result isn't overwritten by a wrong one.
constexpr std::string_view kSaveResult =
    "UPDATE proxies SET alive = ?1, latency_ms = ?2, exit_ip = ?3, country_code = ?4, checked_at = ?5 "
    "WHERE id = ?6 AND dedupe_hash = ?7";

std::int64_t unix_now() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives 0 instead of a negative time.
    return s.count() < 0 ? 0 : s.count();
}

std::optional<std::string> upper_ascii(std::optional<std::string> s) {
    if (s) *s = text::ascii_upper(*s);
    return s;
}

// Holds the store only for this one statement; the lock is gone before the event is sent.
void store_item(AppCore& core, const CheckItem& item, const std::string& hash) {
    auto guard = core.store.lock();
    auto stmt = guard->connection().prepare(kSaveResult);
    if (!stmt) return;  // a failed write is passed over; the event still goes out
    (void)stmt->bind(1, std::int64_t{item.alive ? 1 : 0});
    // A missing latency is written as null, so that the number from an earlier check doesn't stay
    // beside the new result.
    if (item.latency_ms) {
        (void)stmt->bind(2, std::int64_t{*item.latency_ms});
    } else {
        (void)stmt->bind_null(2);
    }
    (void)stmt->bind(3, text::trimmed_or_none(item.exit_ip));
    (void)stmt->bind(4, upper_ascii(text::trimmed_or_none(item.country_code)));
    (void)stmt->bind(5, unix_now());
    (void)stmt->bind(6, item.id);
    (void)stmt->bind(7, std::string_view(hash));
    (void)stmt->step();
}

// The error's sentence with the proxy's secrets masked in what the probe reported; the fixed sentences hold
// none.
std::string shown_text(const check::CheckError& error, const std::vector<std::string>& secrets) {
    if (const auto* protocol = std::get_if<check::error::Protocol>(&error))
        return check::text(check::error::Protocol{redact::redact_with_urls(protocol->text, secrets)});
    return check::text(error);
}

}  // namespace

// Turns a whole report into an item, with or without an error. Nothing is returned for a cancelled
// probe, which is no verdict on the proxy.
std::optional<CheckItem> check_error_text(std::int64_t id, const ProbeReport& report,
                                          const std::vector<std::string>& secrets) {
    if (report.error && std::holds_alternative<check::error::Cancelled>(*report.error)) return std::nullopt;
    CheckItem item;
    item.id = id;
    item.alive = report.alive;
    item.latency_ms = report.latency_ms;
    item.exit_ip = report.exit_ip;
    item.country_code = report.country_code;
    item.country = report.country;
    item.city = report.city;
    item.org = report.org;
    item.hosting = report.hosting;
    if (report.error) item.error = shown_text(*report.error, secrets);
    return item;
}

void save_check_result(AppCore& core, RunProgress& progress, const CheckItem& item, const std::string& hash) {
    store_item(core, item, hash);
    // fetch_add returns the count before this item, so one is added: after 4 finished items this
    // one reports 5. Being atomic, it gives two probes finishing together different numbers.
    std::uint64_t done = progress.done.fetch_add(1) + 1;
    if (core.platform.events) core.platform.events->check_progress(CheckProgress{done, progress.total, item});
}

// Takes its arguments by value, as it runs on after the loop that spawned it has moved to the next
// proxy.
rt::Task<void> check_task(std::int64_t id, std::string hash, std::vector<std::string> secrets,
                          rt::Task<ProbeReport> probe, rt::CancellationToken token,
                          rt::Semaphore::Permit permit, std::shared_ptr<AppCore> core,
                          std::shared_ptr<RunProgress> progress) {
    using namespace asio::experimental::awaitable_operators;
    auto cancelled = token.cancelled();
    auto raced = co_await (std::move(cancelled) || std::move(probe));
    // Given back before the result is stored, so that the next probe needn't wait for the
    // database.
    permit.release();
    // A probe that finished just as the run was cancelled is dropped too: neither stored nor
    // counted, so done may stay below total.
    if (token.is_cancelled() || raced.index() == 0) co_return;
    auto item = check_error_text(id, std::get<1>(raced), secrets);
    if (!item) co_return;
    save_check_result(*core, *progress, *item, hash);
}

}  // namespace kavrel::core
