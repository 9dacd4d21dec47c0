#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/core/list/row.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/json/error.hpp"
#include "kavrel/json/value.hpp"
#include "kavrel/model/proxy.hpp"
#include "kavrel/store/error.hpp"
#include "kavrel/store/proxy_store.hpp"

// The argument records and field checks shared by the list commands.
namespace kavrel::core {

// The kinds a proxy is entered with by hand.
enum class PlainKind { Http, Https, Socks5 };
// The kind given to plain lines without a scheme.
using PlainLineKind = import::PlainKind;

// The add and edit dialogs' form. `password` null on edit keeps the stored one.
struct ProxyForm {
    std::optional<std::string> name;
    PlainKind kind = PlainKind::Http;
    std::string server;
    std::int64_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> group;
    std::optional<std::string> note;
};

// Record readers with the argument reasons of the page's framework ("missing field `kind`", ...).
std::expected<std::int64_t, json::Error> read_int(const json::Value& v);
std::expected<PlainKind, json::Error> read_plain_kind(const json::Value& v);
std::expected<PlainLineKind, json::Error> read_plain_line_kind(const json::Value& v);
std::expected<ProxyForm, json::Error> read_proxy_form(const json::Value& v);
std::expected<std::optional<std::string>, json::Error> read_opt_text(const json::Value& v);

// Reads an object's known members in input order; a repeated known key fails, unknown keys are skipped.
// Type errors name `expecting` ("struct ProxyForm"); bit i of `required` makes names[i] required.
using MemberReader = std::function<std::expected<void, json::Error>(std::size_t index, const json::Value& v)>;
std::expected<void, json::Error> read_members(const json::Value& v, std::string_view expecting,
                                              std::span<const std::string_view> names, std::uint32_t required,
                                              const MemberReader& read);

// Field checks; each gives the cleaned value or the user text. A user name or password: at most 255 bytes,
// single-line, trimmed when asked.
std::expected<std::optional<std::string>, std::string> check_text_field(
    const std::optional<std::string>& text, std::string_view label, bool trim);
std::expected<std::string, std::string> check_server_field(std::string_view server);
std::expected<std::uint16_t, std::string> check_port(std::int64_t port);

struct CleanForm {
    std::optional<std::string> name;
    std::optional<std::string> group;
    std::optional<std::string> note;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::string server;
    std::uint16_t port = 0;
};
// Name, group and note in the form's order.
struct CleanMeta {
    std::optional<std::string> name;
    std::optional<std::string> group;
    std::optional<std::string> note;
};
std::expected<CleanMeta, std::string> check_meta(const std::optional<std::string>& name,
                                                 const std::optional<std::string>& group,
                                                 const std::optional<std::string>& note);
// Every check of the form in order. When editing, a password without user name is left to the caller, which
// refuses it only once the stored proxy is known to be editable.
std::expected<CleanForm, std::string> check_form(const ProxyForm& form, bool editing);

model::Protocol form_protocol(PlainKind kind, std::optional<std::string> username,
                              std::optional<std::string> password, model::Boxed<model::Tls> tls);
void apply_form_name(model::Proxy& proxy, const std::optional<std::string>& name);

struct PlainCredentials {
    std::optional<std::string> username;
    std::optional<std::string> password;
    model::Boxed<model::Tls> tls;
};
// The login of an http or socks5 protocol; none for every other kind.
std::optional<PlainCredentials> plain_credentials(const model::Protocol& protocol);

std::string store_error_text(const store::StoreError& e);
std::string not_found_text(std::int64_t id);
// Under the caller's store lock.
std::expected<store::StoredProxy, std::string> load_proxy_for_edit(store::ProxyStore& store, std::int64_t id);
std::expected<ProxyRow, std::string> reload_proxy_row(store::ProxyStore& store, std::int64_t id);

// The first character replaced by its full Unicode upper-case mapping.
std::string capitalize_first(std::string_view text);
std::expected<std::vector<std::int64_t>, std::string> check_selection(const std::vector<std::int64_t>& ids);
std::expected<model::Proxy, std::string> parse_single_proxy(std::string_view text, PlainLineKind kind);

inline constexpr std::string_view kNameLabel = "Tên";
inline constexpr std::string_view kNoteLabel = "Ghi chú";
inline constexpr std::string_view kUserLabel = "Tên đăng nhập";
inline constexpr std::string_view kPasswordLabel = "Mật khẩu";
inline constexpr std::size_t kNameMax = 128;
inline constexpr std::size_t kGroupMax = 128;
inline constexpr std::size_t kNoteMax = 2000;
inline constexpr std::size_t kCredentialMaxBytes = 255;
inline constexpr std::size_t kSelectionMax = 10000;
inline constexpr std::size_t kPasteMaxBytes = 65536;

inline constexpr std::string_view kPasswordNeedsUser = "Có mật khẩu thì cần tên đăng nhập";
inline constexpr std::string_view kBadPort = "Cổng phải từ 1 đến 65535";
inline constexpr std::string_view kNotFound = "Không tìm thấy proxy #{}";
inline constexpr std::string_view kDuplicate = "Proxy này đã có trong danh sách (tên {})";
inline constexpr std::string_view kTooManySelected = "Chọn tối đa {} proxy mỗi lần";  // kSelectionMax
inline constexpr std::string_view kPasteTooLong = "Nội dung quá dài";
inline constexpr std::string_view kPasteEmpty = "Chưa dán proxy";
inline constexpr std::string_view kPasteMany = "Chỉ dán một proxy (đang có {})";
inline constexpr std::string_view kPasteNothing = "Không đọc được proxy";

}  // namespace kavrel::core
