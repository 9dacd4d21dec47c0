#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/core/list/form.hpp"
#include "kavrel/core/list/row.hpp"

// Changing one stored proxy: the edit dialog, its name-group-note save, a new pasted link, the IP-change
// link.
namespace kavrel::core {

class AppCore;

// What the edit dialog may show of a stored proxy: never a password, key or link.
struct ProxyEdit {
    std::int64_t id = 0;
    std::string name;
    ProxyKind kind = ProxyKind::Http;
    std::string server;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    bool has_password = false;
    std::optional<std::string> group;
    std::optional<std::string> note;
    bool advanced = false;
    bool has_ip_change_link = false;
    std::optional<std::string> ip_change_host;
};

std::expected<ProxyEdit, std::string> get_proxy_edit(AppCore& core, std::int64_t id);
std::string proxy_edit_to_json(const ProxyEdit& edit);
std::expected<ProxyRow, std::string> edit_proxy(AppCore& core, std::int64_t id, const ProxyForm& form);
std::expected<void, std::string> update_proxy(AppCore& core, std::int64_t id, const std::string& name,
                                              const std::optional<std::string>& group,
                                              const std::optional<std::string>& note);
std::expected<ProxyRow, std::string> replace_proxy_link(AppCore& core, std::int64_t id,
                                                        std::string_view link);
std::expected<ProxyRow, std::string> set_ip_change_link(AppCore& core, std::int64_t id,
                                                        const std::optional<std::string>& link);

inline constexpr std::string_view kAdvancedKind =
    "Proxy {} không sửa thông số bằng tay được, hãy dán link mới để thay";
inline constexpr std::string_view kEmptyName = "Tên proxy không được để trống";

}  // namespace kavrel::core
