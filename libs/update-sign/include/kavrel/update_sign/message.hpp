#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kavrel::update_sign {

// File name -> SHA-256 text of the installed files a partial package patches, in byte-wise name order.
using RequiredFiles = std::map<std::string, std::string>;

// 1 to 64 bytes of letters, digits, "-", "." and "_"; not "." and no "..".
bool is_required_name(std::string_view text);

// "{name}={sha256}" for each entry in order, joined with ",".
std::string requires_canonical(const RequiredFiles& files);

// The bytes signed for a full installer: the full-package label, product, "|", version, "|", sha256.
std::string signed_message_for(std::string_view product, std::string_view version, std::string_view sha256);
std::string signed_message(std::string_view version, std::string_view sha256);

// The bytes signed for a partial package: the partial-package label, product, "|", version, "|", sha256, "|",
// then the canonical list of required files.
std::string patch_message_for(std::string_view product, std::string_view version, std::string_view sha256,
                              const RequiredFiles& files);
std::string patch_message(std::string_view version, std::string_view sha256, const RequiredFiles& files);

}  // namespace kavrel::update_sign
