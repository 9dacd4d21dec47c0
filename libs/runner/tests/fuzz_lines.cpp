// Engine output is outside input: whatever bytes arrive, the kept lines are valid UTF-8 and bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kavrel/runner/output_lines.hpp"
#include "kavrel/text/chars.hpp"
#include "kavrel/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kavrel::runner::LineSplitter splitter;
    kavrel::runner::LineBuffer buffer;
    auto emit = [&](std::string line) {
        if (!kavrel::text::valid_utf8(line)) std::abort();
        if (kavrel::text::take_chars(line, kavrel::runner::kLongestLine).size() != line.size()) std::abort();
        if (line.find('\n') != std::string::npos) std::abort();
        buffer.push(std::move(line));
    };
    // Feed in uneven pieces so that lines and characters are split across reads.
    std::size_t step = size ? (data[0] % 17) + 1 : 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) splitter.feed(bytes.substr(at, step), emit);
    splitter.finish(emit);
    if (buffer.lines().size() > kavrel::runner::kKeptLines) std::abort();
    return 0;
}
