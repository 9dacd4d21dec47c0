// The service's kill switch: the nftables firewall, made in the service's own network namespace.
#include "kavrel/firewall/engine_mark.hpp"
#include "kavrel/firewall/firewall.hpp"
#include "kill_switch.hpp"

namespace kavrel::service {

namespace {

// Adapts firewall::Firewall to the KillSwitch interface. It owns the firewall by value, so
// destroying this object destroys that one too; errors pass through unchanged.
class NftKillSwitch final : public KillSwitch {
  public:
    explicit NftKillSwitch(firewall::Firewall fw) : fw_(std::move(fw)) {}
    std::expected<void, std::string> allow_tun(unsigned interface_index) override {
        return fw_.allow_tun(interface_index);
    }
    std::expected<void, std::string> close_tun() override { return fw_.close_tun(); }

  private:
    firewall::Firewall fw_;
};

}  // namespace

// A failed create gives its error and no object; on success the caller becomes the only owner.
std::expected<std::unique_ptr<KillSwitch>, std::string> make_kill_switch(
    const std::filesystem::path& sing_box, bool bypass_lan) {
    auto fw = firewall::Firewall::create(sing_box, bypass_lan);
    if (!fw) return std::unexpected(fw.error());
    return std::make_unique<NftKillSwitch>(std::move(*fw));
}

// Edits the document in place, so it has to run before the configuration is written.
void mark_engine_connections(json::Doc& document) {
    firewall::mark_engine_traffic(document, firewall::kEngineMark);
}

}  // namespace kavrel::service
