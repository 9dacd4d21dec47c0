#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kavrel::service {

// The engine's TUN interface, made by the service before the engine starts: up, with its IPv4 address, and
// persistent until released. sing-box looks up the program behind a TUN connection only once it knows the
// interface's address as a local one, which it learns 1 to 5 s after bringing up an interface of its own;
// an interface that already has the address is known from the first connection, so program rules hold from
// the moment the service reports running. Released, the interface goes as soon as the engine lets go of it.
class PreparedTun {
  public:
    static std::expected<PreparedTun, std::string> make(std::string_view name, std::string_view address,
                                                        std::string_view netmask);
    PreparedTun(PreparedTun&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
    PreparedTun& operator=(PreparedTun&&) = delete;
    ~PreparedTun();

  private:
    explicit PreparedTun(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// The engine document's IPv4 address of the TUN (172.19.0.1/30).
inline constexpr std::string_view kTunAddress = "172.19.0.1";
inline constexpr std::string_view kTunNetmask = "255.255.255.252";

}  // namespace kavrel::service
