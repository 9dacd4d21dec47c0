#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct nft_ctx;

namespace kavrel::firewall {

// The socket mark sing-box puts on every connection of its own (route.default_mark); the kill switch lets
// exactly these connections out.
inline constexpr std::uint32_t kEngineMark = 0x4b56;

// The kill switch: while a Firewall lives, nothing leaves or enters the network namespace it was made in
// except loopback, the engine's marked connections, DHCP, neighbour discovery, the TUN interface once
// allowed and, when asked, the local network. The rules live in one nftables table owned by the netlink
// socket of this object, so the kernel removes them when the object is released or the process dies.
class Firewall {
  public:
    // Builds the whole table in one batch. `sing_box` must be an executable file (the engine the rules
    // are made for); `allow_lan` exempts the local-network ranges. Failure: "{call} lỗi 0x{code:08x}".
    static std::expected<Firewall, std::string> create(const std::filesystem::path& sing_box, bool allow_lan);

    Firewall(Firewall&&) noexcept;
    Firewall& operator=(Firewall&&) noexcept;
    Firewall(const Firewall&) = delete;
    Firewall& operator=(const Firewall&) = delete;
    ~Firewall();

    // Lets traffic through the interface with this index, replacing any earlier TUN allowance in one
    // batch; on failure the earlier allowance stays. With the local network exempt, DNS to it passes too,
    // while the engine runs.
    std::expected<void, std::string> allow_tun(std::uint32_t ifindex);

    // Takes the TUN allowance back once the engine is gone, and with it DNS to the local network.
    std::expected<void, std::string> close_tun();

    // The interface index currently allowed, if any.
    std::optional<std::uint32_t> tun() const { return tun_; }
    // The name of the table in the "inet" family.
    const std::string& table() const { return table_; }

  private:
    struct CtxFree {
        void operator()(nft_ctx* ctx) const;
    };
    Firewall(std::unique_ptr<nft_ctx, CtxFree> ctx, std::string table, bool allow_lan);

    std::unique_ptr<nft_ctx, CtxFree> ctx_;
    std::string table_;
    bool allow_lan_ = false;
    std::optional<std::uint32_t> tun_;
};

// The index of the network interface with this name in the caller's network namespace; nullopt when
// there is none (the TUN interface may still be coming up).
std::optional<std::uint32_t> tun_index(std::string_view name);

}  // namespace kavrel::firewall
