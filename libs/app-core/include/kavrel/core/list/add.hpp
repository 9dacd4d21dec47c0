#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/list/form.hpp"
#include "kavrel/core/list/row.hpp"

// Single proxies added by hand: from the form, from one pasted link, and the reading of a pasted line.
namespace kavrel::core {

class AppCore;

// One pasted line read for the add dialog; the password is the one secret it carries, to fill the field.
struct PastedProxy {
    ProxyKind kind = ProxyKind::Http;
    std::string server;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> name;  // none when it is the default name
    bool advanced = false;
};

std::expected<ProxyRow, std::string> add_proxy(AppCore& core, const ProxyForm& form);
std::expected<ProxyRow, std::string> add_proxy_link(AppCore& core, std::string_view link,
                                                    const std::optional<std::string>& name,
                                                    const std::optional<std::string>& group,
                                                    const std::optional<std::string>& note);
std::expected<PastedProxy, std::string> parse_proxy_line(std::string_view line, PlainLineKind default_plain);
std::string pasted_proxy_to_json(const PastedProxy& pasted);

}  // namespace kavrel::core
