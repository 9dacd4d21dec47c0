#pragma once

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brief.hpp"
#include "kavrel/import/import.hpp"

namespace kavrel::import::test {

// An outcome as lines: each proxy's brief JSON, then "L{line} {text} => {reason}" per failure, then
// "duplicates {n}" when there were any.
inline std::vector<std::string> summary(const ImportOutcome& o) {
    std::vector<std::string> out;
    for (const auto& p : o.proxies) out.push_back(brief(p));
    for (const auto& f : o.failures) out.push_back(fmt::format("L{} {} => {}", f.line, f.text, f.reason));
    if (o.duplicates) out.push_back(fmt::format("duplicates {}", o.duplicates));
    return out;
}

inline std::vector<std::string> import_summary(std::string_view text, PlainKind kind = PlainKind::Http) {
    return summary(import_text(text, kind));
}

// A fixture file of tests/data (tests run in the library's folder).
inline std::string fixture(const std::string& name) {
    std::ifstream in("tests/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kavrel::import::test
