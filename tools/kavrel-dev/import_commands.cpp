// Subcommands over proxy import and export.
#include <cstdio>
#include <string_view>

#include "commands.hpp"
#include "kavrel/import/export.hpp"
#include "kavrel/import/import.hpp"
#include "kavrel/import/link.hpp"
#include "kavrel/import/outcome.hpp"
#include "kavrel/json/writer.hpp"
#include "kavrel/model/proxy_json.hpp"
#include "output.hpp"

namespace kavrel::dev {

namespace {

// "--socks5" makes plain lines SOCKS5 instead of HTTP; returns the remaining arguments.
import::PlainKind plain_kind(Args& args) {
    // Takes the flag out wherever it stands and however often, so the callers can check the count
    // of what is left: {"--socks5", "LINE"} becomes {"LINE"} with Socks5.
    auto kind = import::PlainKind::Http;
    std::erase_if(args, [&](const std::string& a) {
        if (a != "--socks5") return false;
        kind = import::PlainKind::Socks5;
        return true;
    });
    return kind;
}

}  // namespace

// Works on a copy, because plain_kind edits the list it is given.
int import_line(const Args& given) {
    Args args = given;
    auto kind = plain_kind(args);
    if (args.size() != 1) return fail("usage: kavrel-dev import-line [--socks5] LINE", 2);
    auto r = import::parse_line(args[0], kind);
    // The reason passes through masked_reason together with the line, instead of being printed as
    // it comes.
    if (!r) return fail(import::masked_reason(args[0], r.error()));
    return print(model::to_json(*r));
}

int import_text(const Args& given) {
    Args args = given;
    auto kind = plain_kind(args);
    if (!args.empty()) return fail("usage: kavrel-dev import [--socks5] < text", 2);
    // A refused line does not stop the import: it is listed under "failures" with its number, text
    // and reason, beside the proxies that were read.
    auto outcome = import::import_text(read_stdin(), kind);
    json::Writer w;
    w.begin_object().key("proxies").begin_array();
    for (const auto& p : outcome.proxies) model::write(w, p);
    w.end_array().key("failures").begin_array();
    for (const auto& f : outcome.failures) {
        w.begin_object().key("line").uinteger(f.line).key("text").string(f.text);
        w.key("reason").string(f.reason).end_object();
    }
    w.end_array().key("duplicates").uinteger(outcome.duplicates).end_object();
    return print(w.str());
}

int export_link(const Args& args) {
    if (!args.empty()) return fail("usage: kavrel-dev export < record.json", 2);
    auto proxy = model::parse_proxy(read_stdin());
    // An unreadable record ends with code 2, like wrong usage; a readable one that has no link
    // takes fail's default code instead.
    if (!proxy) return fail(proxy.error().text(), 2);
    auto link = import::share_link(*proxy);
    if (!link) return fail(link.error().text());
    return print(*link);
}

}  // namespace kavrel::dev
