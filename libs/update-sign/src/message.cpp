/*
 * Builds the exact bytes that an update signature covers. Each kind of package starts with its own
 * tag from the settings, so equal product, version and hash still give different messages. The
 * parts are copied in unchecked; names that pass is_required_name cannot contain the "|", "," or
 * "=" used as separators.
 */
#include "kavrel/update_sign/message.hpp"

#include <algorithm>

#include "kavrel/update_sign/settings.hpp"

namespace kavrel::update_sign {

bool is_required_name(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
    // Searching for ".." also refuses "..." and "a..b", while ".hidden" passes.
    return allowed && text != "." && text.find("..") == std::string_view::npos;
}

std::string requires_canonical(const RequiredFiles& files) {
    std::string out;
    for (const auto& [name, sha256] : files) {
        if (!out.empty()) out += ',';
        out += name;
        out += '=';
        out += sha256;
    }
    return out;
}

std::string signed_message_for(std::string_view product, std::string_view version, std::string_view sha256) {
    std::string out(settings::full_tag);
    out.append(product).append("|").append(version).append("|").append(sha256);
    return out;
}

std::string signed_message(std::string_view version, std::string_view sha256) {
    return signed_message_for(settings::product, version, sha256);
}

std::string patch_message_for(std::string_view product, std::string_view version, std::string_view sha256,
                              const RequiredFiles& files) {
    std::string out(settings::patch_tag);
    // The last "|" stays even when no files are required, so the message then ends with it.
    out.append(product).append("|").append(version).append("|").append(sha256).append("|");
    out += requires_canonical(files);
    return out;
}

std::string patch_message(std::string_view version, std::string_view sha256, const RequiredFiles& files) {
    return patch_message_for(settings::product, version, sha256, files);
}

}  // namespace kavrel::update_sign
