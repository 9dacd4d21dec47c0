#pragma once

#include <netinet/in.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::service {

// An interface's IPv4 address and the netmask of its network, as the kernel takes them.
struct Ipv4Interface {
    in_addr address;
    in_addr netmask;
};

// "a.b.c.d/n" (n from 0 to 32); none for any other text.
std::optional<Ipv4Interface> parse_ipv4_interface(std::string_view text);

// The engine's TUN interface, made by the service before the engine starts: up, with its IPv4 address, and
// persistent until released. sing-box looks up the program behind a TUN connection only once it knows the
// interface's address as a local one, which it learns 1 to 5 s after bringing up an interface of its own;
// an interface that already has the address is known from the first connection, so program rules hold from
// the moment the service reports running. Released, the interface goes as soon as the engine lets go of it.
class PreparedTun {
  public:
    // address: the interface's as "a.b.c.d/n", the engine document's own (singbox::kTunAddressV4).
    static std::expected<PreparedTun, std::string> make(std::string_view name, std::string_view address);
    PreparedTun(PreparedTun&& other) noexcept : name_(std::move(other.name_)) { other.name_.clear(); }
    PreparedTun& operator=(PreparedTun&&) = delete;
    ~PreparedTun();

  private:
    explicit PreparedTun(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

}  // namespace kavrel::service
