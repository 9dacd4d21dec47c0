#include "split_base64.hpp"

#include <algorithm>
#include <ranges>
#include <utility>
#include <vector>

#include "kavrel/redact/mask.hpp"

namespace kavrel::redact {
namespace {

constexpr std::size_t npos = std::string::npos;

bool base64_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("+/-_=").find(c) != std::string_view::npos;
}

// The Base64 characters the text ends with, at most `reach` of them.
std::string_view run_at_end(std::string_view text, std::size_t reach) {
    std::size_t begin = text.size();
    while (begin > 0 && text.size() - begin < reach && base64_char(text[begin - 1])) --begin;
    return text.substr(begin);
}

// The Base64 characters the text starts with, at most `reach` of them.
std::string_view run_at_start(std::string_view text, std::size_t reach) {
    std::size_t end = 0;
    while (end < text.size() && end < reach && base64_char(text[end])) ++end;
    return text.substr(0, end);
}

// The forms of a sorted list that start with `start`, longer than it.
template <class Use>
void each_going_on(const std::vector<std::string>& sorted, std::string_view start, Use&& use) {
    auto it =
        std::ranges::lower_bound(sorted, start, {}, [](const std::string& s) { return std::string_view(s); });
    for (; it != sorted.end() && it->starts_with(start); ++it)
        if (it->size() > start.size()) use(std::string_view(*it).substr(start.size()));
}

// How many characters at the end of `left` and at the start of `right` the forms that go on from one to the
// other take.
std::pair<std::size_t, std::size_t> split_form(std::string_view left, std::string_view right,
                                               const std::vector<std::string>& sorted) {
    std::size_t before = 0, after = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        auto part = left.substr(i);
        each_going_on(sorted, part, [&](std::string_view rest) {
            if (!right.starts_with(rest)) return;
            before = std::max(before, part.size());
            after = std::max(after, rest.size());
        });
    }
    return {before, after};
}

// The length of the longest end of `run`, of kWordFloor characters or more, that a form goes on from.
std::size_t open_end(std::string_view run, const std::vector<std::string>& sorted) {
    for (std::size_t i = 0; i + kWordFloor <= run.size(); ++i) {
        bool found = false;
        each_going_on(sorted, run.substr(i), [&](std::string_view) { found = true; });
        if (found) return run.size() - i;
    }
    return 0;
}

// The text with the bytes of each span (sorted by start) masked, spans that overlap or touch as one.
std::string mask_spans(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        auto [begin, end] = spans[k];
        while (k + 1 < spans.size() && spans[k + 1].first <= end) end = std::max(end, spans[++k].second);
        out.append(text.substr(pos, begin - pos));
        out.append(kMask);
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string detail::mask_line_breaks(std::string text, const PreparedSecrets& secrets) {
    if (secrets.base64.empty() || text.find('\n') == npos) return text;
    std::string_view view = text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (auto nl = view.find('\n'); nl != npos; nl = view.find('\n', nl + 1)) {
        std::size_t left_end = nl > 0 && view[nl - 1] == '\r' ? nl - 1 : nl;
        auto [before, after] =
            split_form(run_at_end(view.substr(0, left_end), secrets.base64_reach),
                       run_at_start(view.substr(nl + 1), secrets.base64_reach), secrets.base64);
        if (before == 0) continue;
        spans.emplace_back(left_end - before, left_end);
        spans.emplace_back(nl + 1, nl + 1 + after);
    }
    if (spans.empty()) return text;
    return mask_spans(view, std::move(spans));
}

std::string base64_end(std::string_view line, const PreparedSecrets& secrets) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(run_at_end(line, secrets.base64_reach));
}

std::string mask_broken_base64(std::string masked, std::string_view before, bool goes_on,
                               const PreparedSecrets& secrets) {
    if (secrets.base64.empty()) return masked;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (!before.empty()) {
        auto after = split_form(before, run_at_start(masked, secrets.base64_reach), secrets.base64).second;
        if (after > 0) spans.emplace_back(0, after);
    }
    if (goes_on) {
        auto end = open_end(run_at_end(masked, secrets.base64_reach), secrets.base64);
        if (end > 0) spans.emplace_back(masked.size() - end, masked.size());
    }
    if (spans.empty()) return masked;
    return mask_spans(masked, std::move(spans));
}

}  // namespace kavrel::redact
