#include "kavrel/check/providers.hpp"

#include <fmt/format.h>

#include "kavrel/json/parse.hpp"
#include "kavrel/model/ip.hpp"
#include "kavrel/model/value.hpp"
#include "kavrel/text/ascii.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/trim.hpp"

namespace kavrel::check {
namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

CheckError protocol(std::string text) {
    return error::Protocol{std::move(text)};
}

std::expected<ExitFields, CheckError> read_ip_api(const json::Value& o) {
    if (auto status = text_field(o, "status"); status && *status != "success") {
        auto message = text_field(o, "message");
        return std::unexpected(
            protocol(fmt::format(fmt::runtime(kIpApiRefused), message ? *message : *status)));
    }
    std::optional<std::string> as_name;
    if (auto as = text_field(o, "as")) as_name = asn_and_name(*as);
    auto ip = ip_field(o, "query", "ip-api");
    if (!ip) return std::unexpected(protocol(ip.error()));
    ExitFields f;
    f.exit_ip = *ip;
    f.country_code = country_code_field(o, "countryCode");
    f.country = text_field(o, "country");
    f.city = text_field(o, "city");
    f.org = text_field(o, "isp");
    if (!f.org) f.org = text_field(o, "org");
    if (!f.org) f.org = as_name;
    if (const json::Value* h = o.find("hosting"); h && h->type == json::Type::Bool) f.hosting = h->boolean;
    return f;
}

std::expected<ExitFields, CheckError> read_ipinfo(const json::Value& o) {
    if (o.find("error") != nullptr) return std::unexpected(protocol(std::string(kIpInfoRefused)));
    ExitFields f;
    if (auto org = text_field(o, "org")) f.org = asn_and_name(*org);
    auto ip = ip_field(o, "ip", "ipinfo");
    if (!ip) return std::unexpected(protocol(ip.error()));
    f.exit_ip = *ip;
    f.country_code = country_code_field(o, "country");
    f.city = text_field(o, "city");
    return f;
}

std::expected<ExitFields, CheckError> read_ipify(const json::Value& o) {
    auto ip = ip_field(o, "ip", "ipify");
    if (!ip) return std::unexpected(protocol(ip.error()));
    ExitFields f;
    f.exit_ip = *ip;
    return f;
}

}  // namespace

std::vector<IpProvider> providers(std::string ip_api_url, std::string ipinfo_url, std::string ipify_url) {
    return {{IpProviderKind::IpApi, std::move(ip_api_url)},
            {IpProviderKind::IpInfo, std::move(ipinfo_url)},
            {IpProviderKind::IpIfy, std::move(ipify_url)}};
}

std::optional<std::string> text_field(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const json::Value* v = object.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    std::string_view t = text::trim(v->text);
    if (t.empty()) return std::nullopt;
    return std::string(text::take_chars(t, kFieldChars));
}

std::optional<std::string> country_code_field(const json::Value& object, std::string_view key) {
    auto t = text_field(object, key);
    if (!t || t->size() != 2 || !is_letter((*t)[0]) || !is_letter((*t)[1])) return std::nullopt;
    return text::ascii_upper(*t);
}

std::optional<std::string> standard_ip(std::string_view s) {
    model::IpNet net;
    if (auto v4 = model::ip::parse_v4(s)) {
        net.family = model::IpNet::Family::V4;
        std::copy(v4->begin(), v4->end(), net.address.begin());
        net.prefix = 32;
    } else if (auto v6 = model::ip::parse_v6(s)) {
        net.family = model::IpNet::Family::V6;
        net.address = *v6;
        net.prefix = 128;
    } else {
        return std::nullopt;
    }
    return model::to_string(net);
}

std::expected<std::string, std::string> ip_field(const json::Value& object, std::string_view key,
                                                 std::string_view provider) {
    auto t = text_field(object, key);
    std::optional<std::string> ip = t ? standard_ip(*t) : std::nullopt;
    if (!ip) return std::unexpected(fmt::format(fmt::runtime(kBadIp), provider));
    return *ip;
}

std::optional<std::string> asn_and_name(std::string_view text) {
    std::string_view t = text::trim(text);
    if (t.size() > 2 && (t.starts_with("AS") || t.starts_with("as")) && is_digit(t[2])) {
        std::size_t i = 2;
        std::uint64_t value = 0;
        bool fits = true;
        while (i < t.size() && is_digit(t[i])) {
            value = value * 10 + static_cast<std::uint64_t>(t[i] - '0');
            if (value > 0xFFFFFFFFull) fits = false;
            ++i;
        }
        if (fits) {
            std::string_view rest = text::trim(t.substr(i));
            if (rest.empty()) return std::nullopt;
            return std::string(rest);
        }
    }
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string_view display_name(IpProviderKind kind) {
    switch (kind) {
        case IpProviderKind::IpApi:
            return "ip-api";
        case IpProviderKind::IpInfo:
            return "ipinfo";
        case IpProviderKind::IpIfy:
            return "ipify";
    }
    return "";
}

std::expected<ExitFields, CheckError> read_provider_reply(IpProviderKind kind, std::string_view body) {
    const std::string_view name = display_name(kind);
    json::ParseOptions options;
    options.max_depth = 64;
    auto doc = json::parse(body, options);
    if (!doc) return std::unexpected(protocol(fmt::format(fmt::runtime(kNotJson), name)));
    if (!doc->is_object()) return std::unexpected(protocol(fmt::format(fmt::runtime(kOddJson), name)));
    switch (kind) {
        case IpProviderKind::IpApi:
            return read_ip_api(*doc);
        case IpProviderKind::IpInfo:
            return read_ipinfo(*doc);
        case IpProviderKind::IpIfy:
            return read_ipify(*doc);
    }
    return std::unexpected(protocol(fmt::format(fmt::runtime(kOddJson), name)));
}

std::optional<LookupReply> read_ip_api_reply(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    if (auto status = text_field(*doc, "status"); status && *status != "success") return std::nullopt;
    auto query = text_field(*doc, "query");
    auto ip = query ? standard_ip(*query) : std::nullopt;
    if (!ip) return std::nullopt;
    LookupReply r;
    r.ip = *ip;
    r.country_code = country_code_field(*doc, "countryCode");
    r.country = text_field(*doc, "country");
    r.city = text_field(*doc, "city");
    r.org = text_field(*doc, "isp");
    if (!r.org) r.org = text_field(*doc, "org");
    return r;
}

std::optional<LookupReply> read_ipinfo_reply(std::string_view body) {
    auto doc = json::parse(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto text = text_field(*doc, "ip");
    auto ip = text ? standard_ip(*text) : std::nullopt;
    if (!ip) return std::nullopt;
    LookupReply r;
    r.ip = *ip;
    if (auto org = text_field(*doc, "org")) {
        auto space = org->find(' ');
        r.org = org->starts_with("AS") && space != std::string::npos && space >= 2 ? org->substr(space + 1)
                                                                                   : *org;
    }
    r.country_code = country_code_field(*doc, "country");
    r.city = text_field(*doc, "city");
    return r;
}

}  // namespace kavrel::check
