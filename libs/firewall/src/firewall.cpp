#include "kavrel/firewall/firewall.hpp"

#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "kavrel/firewall/ruleset.hpp"
#include "kavrel/platform/random.hpp"

// libnftables.h defines _GNU_SOURCE itself; the compiler already did.
#pragma push_macro("_GNU_SOURCE")
#undef _GNU_SOURCE
#include <nftables/libnftables.h>
#pragma pop_macro("_GNU_SOURCE")

namespace kavrel::firewall {

namespace {

std::string call_error(std::string_view call, int code) {
    return fmt::format("{} lỗi 0x{:08x}", call, static_cast<std::uint32_t>(code));
}

// errno after a failed call; a failure that left no errno (a refused command) still reads as one.
int failure_code() {
    return errno != 0 ? errno : EINVAL;
}

// A fresh table name per kill switch, so a new one can stand before the old one goes.
std::string fresh_table_name() {
    return "kavrel_" + platform::random_hex(8);
}

std::expected<void, std::string> run(nft_ctx* ctx, const std::string& batch) {
    errno = 0;
    if (nft_run_cmd_from_buffer(ctx, batch.c_str()) != 0)
        return std::unexpected(call_error("nft_run_cmd_from_buffer", failure_code()));
    return {};
}

}  // namespace

void Firewall::CtxFree::operator()(nft_ctx* ctx) const {
    nft_ctx_free(ctx);
}

Firewall::Firewall(std::unique_ptr<nft_ctx, CtxFree> ctx, std::string table, bool allow_lan)
    : ctx_(std::move(ctx)), table_(std::move(table)), allow_lan_(allow_lan) {}

Firewall::Firewall(Firewall&&) noexcept = default;

Firewall& Firewall::operator=(Firewall&& other) noexcept {
    if (this != &other) {
        // Release our own table first; the other's stays in force throughout.
        Firewall gone(std::move(*this));
        ctx_ = std::move(other.ctx_);
        table_ = std::move(other.table_);
        allow_lan_ = other.allow_lan_;
        tun_ = std::exchange(other.tun_, std::nullopt);
    }
    return *this;
}

Firewall::~Firewall() {
    if (!ctx_) return;
    // Closing the socket would remove the owned table too; deleting it first makes the moment exact.
    (void)run(ctx_.get(), fmt::format("delete table inet {}\n", table_));
}

std::expected<Firewall, std::string> Firewall::create(const std::filesystem::path& sing_box, bool allow_lan) {
    if (access(sing_box.c_str(), X_OK) != 0)
        return std::unexpected(call_error("access (sing-box)", failure_code()));
    std::string table = fresh_table_name();
    errno = 0;
    std::unique_ptr<nft_ctx, CtxFree> ctx(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!ctx) return std::unexpected(call_error("nft_ctx_new", errno != 0 ? errno : ENOMEM));
    // Keep nftables' own messages off the service's standard streams.
    nft_ctx_buffer_output(ctx.get());
    nft_ctx_buffer_error(ctx.get());
    if (auto done = run(ctx.get(), base_ruleset(table, kEngineMark, allow_lan)); !done)
        return std::unexpected(done.error());
    return Firewall(std::move(ctx), std::move(table), allow_lan);
}

std::expected<void, std::string> Firewall::allow_tun(std::uint32_t ifindex) {
    if (auto done = run(ctx_.get(), tun_ruleset(table_, ifindex, allow_lan_)); !done) return done;
    tun_ = ifindex;
    return {};
}

std::expected<void, std::string> Firewall::close_tun() {
    if (auto done = run(ctx_.get(), closed_tun_ruleset(table_)); !done) return done;
    tun_.reset();
    return {};
}

std::optional<std::uint32_t> tun_index(std::string_view name) {
    const std::string n(name);
    unsigned index = if_nametoindex(n.c_str());
    if (index == 0) return std::nullopt;
    return index;
}

}  // namespace kavrel::firewall
