#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/model/proxy.hpp"
#include "kavrel/redact/matcher.hpp"

// Masking of a proxy's credentials in texts that leave the service (replies, lastError, the log).
namespace kavrel::redact {

// The secret texts of a protocol, longest first, empty ones left out and neighbouring repeats dropped. A key
// (WireGuard's private and pre-shared keys, each key of a Shadowsocks 2022 password) comes with its bytes in
// hex and in every Base64 variant, the forms the engine's own texts show it in.
std::vector<std::string> secrets(const model::Protocol& protocol);
std::vector<std::string> secrets(const model::Proxy& proxy);

// Several proxies' secrets in the order redact needs: longest first (equal lengths keep their order), empty
// ones left out and neighbouring repeats dropped, so that a secret holding another is masked whole.
std::vector<std::string> longest_first(std::vector<std::string> secrets);

// Every spelling of each secret replaced by "***", as SecretMatcher masks it: the list is prepared for this
// one text. A text of an engine run is masked with the matcher prepared once for the run.
std::string redact(std::string_view text, const std::vector<std::string>& secrets);
std::string redact(std::string_view text, const SecretMatcher& secrets);

// What a masking takes besides the listed secrets: nothing more, or the user information of every URL
// authority too, as redact_with_urls does.
enum class Urls { Kept, Masked };

// As redact, for a text that may begin with the product's own words: `formats` are texts the product
// formats, each of which begins with its words up to its first "{}". A text that begins with one of those
// beginnings keeps it readable whatever the secrets, and the rest is masked; any other text is masked whole.
std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const std::vector<std::string>& secrets, Urls urls = Urls::Kept);
std::string redact_after(std::string_view text, std::span<const std::string_view> formats,
                         const SecretMatcher& secrets, Urls urls = Urls::Kept);

// As redact, for the start of a longer text whose rest was dropped before it could be masked: the first part
// of a secret that the cut left at its end, in any spelling, is masked too, with an escape the cut split.
std::string redact_head(std::string_view text, const std::vector<std::string>& secrets);
std::string redact_head(std::string_view text, const SecretMatcher& secrets);

// As redact, and then the user information of every URL authority ("scheme://***@host"): for texts the GUI
// program and the checker show, which may quote a URL whose credentials are not in the list.
std::string redact_with_urls(std::string_view text, const std::vector<std::string>& secrets);
std::string redact_with_urls(std::string_view text, const SecretMatcher& secrets);

}  // namespace kavrel::redact
