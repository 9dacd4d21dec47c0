#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kavrel/shell/bridge.hpp"

// A call whose argument text is long crosses in parts, each its own message with this run's token: taking
// nine megabytes out of one message stood kavrel's main loop still for up to 85 ms, a quarter of a mebibyte
// takes a few. The bridge script sends the parts one after the other under one id; the call runs once its
// last part came, and that part's reply is the call's.
namespace kavrel::shell {

// The longest part, in bytes of UTF-8: the script cuts the text every kCallPart / 3 characters, which is at
// most this many bytes.
inline constexpr std::size_t kCallPart = std::size_t{1} << 18;
// The most parts of one call (64 MiB of arguments, ten million ids) and the most calls still being sent: a
// page that never finishes its calls holds at most 256 MiB.
inline constexpr std::size_t kCallParts = 256;
inline constexpr std::size_t kUnfinishedCalls = 4;

// Calls whose parts are arriving (main loop only). A call not continued for a minute (the page went away) is
// dropped, at the next part or at the bridge's sweep, whichever comes first; a part that is not understood
// drops the call its id names.
class CallParts {
  public:
    using Clock = std::chrono::steady_clock;
    // A call of more parts than are taken is refused in its command's own words: too_large(name) gives them
    // (a text too long to import is refused as the import refuses it, however long).
    using TooLarge = std::function<std::string(std::string_view name)>;
    explicit CallParts(TooLarge too_large = {}) : too_large_(std::move(too_large)) {}
    // Adds one part: the whole call once its last part came, nothing while more are to come, or why the part
    // is refused (the call it belongs to is dropped with it).
    std::expected<std::optional<CommandCall>, std::string> add(CallPart part,
                                                               Clock::time_point now = Clock::now());
    // Drops the calls with no part for a minute.
    void drop_stale(Clock::time_point now = Clock::now());
    std::size_t size() const { return calls_.size(); }

  private:
    struct Call {
        std::string name;
        std::string args_json;
        std::size_t count = 0;
        std::size_t next = 1;  // the part expected next
        Clock::time_point since;
    };
    std::map<std::string, Call, std::less<>> calls_;
    TooLarge too_large_;
};

}  // namespace kavrel::shell
