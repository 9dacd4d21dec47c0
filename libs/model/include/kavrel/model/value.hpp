#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kavrel/model/routing.hpp"

namespace kavrel::model {

// The Vietnamese text of a refusal.
std::string_view to_text(ValueError e);

std::expected<std::string, ValueError> parse_domain(std::string_view text);
std::expected<IpNet, ValueError> parse_ip(std::string_view text);
// A program file name (no path; a ".exe" name is lower-cased, any other keeps its case) or an app package
// name.
std::expected<std::string, ValueError> parse_app(std::string_view text);
bool is_package_name(std::string_view text);
// True for a package name that does not end in ".exe"; false for a program file name.
bool app_is_package(std::string_view canonical_app);
std::expected<Target, ValueError> parse_rule_value(RuleKind kind, std::string_view text);
std::expected<Target, ValueError> parse_bypass(std::string_view text);
// The canonical text stored in place of what was typed.
std::string display_value(std::string_view typed, const Target& target);

// a lies inside b.
bool within(const IpNet& a, const IpNet& b);
// Dotted IPv4 or RFC 5952 IPv6, with "/prefix" unless the prefix is the full length.
std::string to_string(const IpNet& net);

}  // namespace kavrel::model
